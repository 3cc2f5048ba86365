#include "platform/tone_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// A tone that starts this little after the last one ended follows it
// without a gap, if the device has not played that end yet: the program was
// a moment late (a busy machine) in asking for a tone it meant to follow on,
// and a gap of a few samples only clicks.
constexpr long double JoinSeconds = 0.010L;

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
