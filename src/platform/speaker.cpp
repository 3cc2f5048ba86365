/*
 * Plays tones one after another: a request is clamped, placed no earlier than the last tone's end,
 * logged, queued, and then waits for its start.
 */
#include "platform/speaker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/key_traps.h"
#include "platform/tone_log.h"

namespace {
struct SpeakerState {
  long double toneEnd = -std::numeric_limits<long double>::infinity();
};
SpeakerState speaker;
}  // namespace

void PlayTone(long double frequency, long double ticks) {
  CheckKeyTraps();
  // The PC's SOUND took 37 to 32767 Hz and up to 65535 ticks.
  if (std::isnan(frequency) || std::isnan(ticks)) return;
  frequency = std::clamp(frequency, 37.0L, 32767.0L);
  ticks = std::clamp(ticks, 0.0L, 65535.0L);
  Backend& backend = CurrentBackend();
  // With the last tone ending at 10.5 s, a request at 10.2 s starts at 10.5.
  const long double start = std::max(backend.Now(), speaker.toneEnd);
  const long double seconds = ticks / TicksPerSecond;
  LogTone(start, frequency, ticks);
  backend.QueueTone(frequency, start, seconds);
  // Queued before this wait, so the backend has the tone ahead of its start.
  if (backend.Now() < start) backend.WaitUntil(start);
  speaker.toneEnd = start + seconds;
}

void ResetSpeakerForTest() { speaker = SpeakerState{}; }
