// The PC speaker's tones as square waves from a queue counted in samples,
// so that every tone starts and ends at its exact sample even when it is
// shorter than an audio buffer. Plain state and arithmetic: any backend
// with a sample-based audio output can feed its device from it.
#pragma once

#include <cstdint>
#include <deque>

constexpr int ToneSampleRate = 48000;
// 5 ms buffers.
constexpr int ToneBufferSamples = 240;
// Tones are laid out one buffer ahead of the time they are asked for: a
// tone reaches the device 5 to 10 ms after PlayTone, and a program that
// asks a few milliseconds late for a tone to follow the last one (a busy
// machine) still gets it without a gap.
constexpr int ToneLeadSamples = ToneBufferSamples;
// About a sixth of full scale: clearly heard, never harsh.
constexpr std::int16_t ToneAmplitude = 5000;
// A quarter of a millisecond of fade where a tone meets silence, against the
// click of a square wave starting or stopping dead; none between two tones.
constexpr int ToneRampSamples = 12;

// The clock of the tone queue (seconds, monotonic); the window backend's
// clock runs on it too.
long double MonotonicSeconds();

struct QueuedTone {
  std::int64_t start = 0;  // first sample
  std::int64_t end = 0;    // one past the last
  long double frequency = 0;
  bool fadeIn = false;     // silence before it
};

// The queue as the program and the audio thread share it (under the device
// lock). Times are MonotonicSeconds. The sample of the time t lies the lead
// after the sample that the device was handed at t, so every tone comes out
// with the same latency and keeps its distance to the others.
struct ToneQueue {
  int rate = ToneSampleRate;
  std::int64_t rendered = 0;   // samples handed to the device so far
  long double renderedAt = 0;  // when the last buffer was handed over
  bool running = false;        // a buffer has been handed over
  std::deque<QueuedTone> tones;
  // Where the last tone queued ends, to join the next one to it.
  bool haveLast = false;
  long double lastEndTime = 0;
  std::int64_t lastEndSample = 0;
  std::int64_t soundingEnd = -1;  // where the last tone that sounds at all ends
  // The start of the current run of back-to-back tones: their ends are
  // counted from it, so rounding does not add up along a long run.
  long double runStartTime = 0;
  std::int64_t runStartSample = 0;
  // The latest tone's way to the device: when it was queued, its first
  // sample, and when that sample was handed over (< 0: not yet).
  long double probeQueuedAt = 0;
  std::int64_t probeSample = 0;
  long double probeDeliveredAt = -1;
};

// The sample at which a tone starting at time `t` sounds.
std::int64_t SampleAtTime(const ToneQueue& queue, long double t, long double now);

// Queues a tone from time `start` for `seconds`. A tone that starts where
// the last one ended follows it without a gap, sample for sample.
void AddTone(ToneQueue& queue, long double frequency, long double start, long double seconds, long double now);

// The next `count` samples, handed to the device at `now`.
void RenderTones(ToneQueue& queue, std::int16_t* out, int count, long double now);
