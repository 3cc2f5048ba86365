#include "platform/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct AudioOutput {
  SDL_AudioDeviceID device = 0;
  ToneQueue queue;
};
AudioOutput output;

// A tone that starts this little after the last one ended follows it
// without a gap, if the device has not played that end yet: the program was
// a moment late (a busy machine) in asking for a tone it meant to follow on,
// and a gap of a few samples only clicks.
constexpr long double JoinSeconds = 0.010L;

void FillAudio(void*, Uint8* stream, int bytes) {
  // Called on SDL's audio thread with the device locked.
  RenderTones(output.queue, reinterpret_cast<std::int16_t*>(stream), bytes / static_cast<int>(sizeof(std::int16_t)),
              MonotonicSeconds());
}

// Audio libraries looking for a sound card write their complaints on
// stderr; a machine without one is normal and the game plays silent.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace

long double MonotonicSeconds() {
  return std::chrono::duration<long double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t SampleAtTime(const ToneQueue& queue, long double t, long double now) {
  // The buffer just handed over ends at renderedAt (less the lead); what is
  // later goes into the buffers still to come, each instant in its place.
  const long double since = queue.running ? t - queue.renderedAt : t - now;
  const long double sample =
      static_cast<long double>(queue.rendered) + std::round(since * queue.rate) + ToneLeadSamples;
  return std::max(queue.rendered, static_cast<std::int64_t>(std::clamp(sample, -9e18L, 9e18L)));
}

void AddTone(ToneQueue& queue, long double frequency, long double start, long double seconds, long double now) {
  const long double after = start - queue.lastEndTime;
  const bool joins = queue.haveLast && after > -1e-7L && after < JoinSeconds && queue.lastEndSample >= queue.rendered;
  std::int64_t first;
  if (joins) {
    first = queue.lastEndSample;
  } else {
    first = SampleAtTime(queue, start, now);
    if (queue.haveLast) first = std::max(first, queue.lastEndSample);
    queue.runStartTime = start;
    queue.runStartSample = first;
  }
  // A late joiner keeps its length; the run's clock moves on by the delay.
  if (joins) queue.runStartTime += after;
  const long double runSamples = std::round((start + seconds - queue.runStartTime) * queue.rate);
  const std::int64_t end = std::max(first, queue.runStartSample + static_cast<std::int64_t>(runSamples));
  const bool afterSilence = queue.soundingEnd != first;
  queue.haveLast = true;
  queue.lastEndTime = start + seconds;
  queue.lastEndSample = end;
  queue.probeQueuedAt = now;
  queue.probeSample = first;
  queue.probeDeliveredAt = -1;
  if (end > first) {
    queue.tones.push_back({first, end, frequency, afterSilence});
    queue.soundingEnd = end;
  }
}

void RenderTones(ToneQueue& queue, std::int16_t* out, int count, long double now) {
  const std::int64_t from = queue.rendered;
  for (int i = 0; i < count; ++i) {
    const std::int64_t s = from + i;
    while (!queue.tones.empty() && queue.tones.front().end <= s) queue.tones.pop_front();
    if (queue.tones.empty() || queue.tones.front().start > s) {
      out[i] = 0;
      continue;
    }
    const QueuedTone& tone = queue.tones.front();
    const std::int64_t at = s - tone.start, length = tone.end - tone.start;
    // The phase restarts with every tone, as the speaker's timer did.
    const long double cycles = static_cast<long double>(at) * tone.frequency / queue.rate;
    const bool high = cycles - std::floor(cycles) < 0.5L;
    long double gain = 1;
    const std::int64_t ramp = std::min<std::int64_t>(ToneRampSamples, length / 2);
    if (ramp > 0) {
      if (tone.fadeIn && at < ramp) gain = static_cast<long double>(at + 1) / (ramp + 1);
      const bool followed = queue.tones.size() > 1 && queue.tones[1].start == tone.end;
      if (!followed && length - at <= ramp)
        gain = std::min(gain, static_cast<long double>(length - at) / (ramp + 1));
    }
    const long double value = (high ? ToneAmplitude : -ToneAmplitude) * gain;
    out[i] = static_cast<std::int16_t>(std::lround(value));
  }
  queue.rendered = from + count;
  queue.renderedAt = now;
  queue.running = true;
  if (queue.probeDeliveredAt < 0 && queue.probeSample < queue.rendered) queue.probeDeliveredAt = now;
}

bool OpenToneOutput(std::string& why) {
  if (output.device != 0) return true;
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want = {};
  want.freq = ToneSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = ToneBufferSamples;
  want.callback = FillAudio;
  SDL_AudioSpec have = {};
  output.queue = ToneQueue{};
  // SDL converts to what the device takes; the queue keeps its own rate.
  output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (output.device == 0) {
    why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(output.device, 0);
  return true;
}

bool ToneOutputIsOpen() { return output.device != 0; }

void QueueToneOutput(long double frequency, long double start, long double seconds) {
  if (output.device == 0) return;
  SDL_LockAudioDevice(output.device);
  AddTone(output.queue, frequency, start, seconds, MonotonicSeconds());
  SDL_UnlockAudioDevice(output.device);
}

long double LastToneLatency() {
  if (output.device == 0) return -1;
  SDL_LockAudioDevice(output.device);
  const long double latency =
      output.queue.probeDeliveredAt < 0 ? -1 : output.queue.probeDeliveredAt - output.queue.probeQueuedAt;
  SDL_UnlockAudioDevice(output.device);
  return latency;
}

void CloseToneOutput() {
  if (output.device == 0) return;
  SDL_CloseAudioDevice(output.device);
  output.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
