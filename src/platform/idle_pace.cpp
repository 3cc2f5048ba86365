#include "platform/idle_pace.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

void CountIdlePoll(IdleCount& count, std::uint64_t page0Version, std::uint64_t typed, std::uint64_t tones) {
  if (page0Version != count.version || typed != count.typed || tones != count.tones) {
    count = {0, page0Version, typed, tones};
  } else if (count.quietPolls < QuietPollsBeforeLongSleep) {
    ++count.quietPolls;
  }
}

long double IdleSeconds(int quietPolls, long double now, long double nextDue, long double tickMargin) {
  if (quietPolls < QuietPollsBeforeLongSleep) return PollSleepSeconds;
  // Until the clock's next tick, the first instant at which the waiting
  // program could see a change, and a hair after it.
  const long double tick = std::floor(now * TicksPerSecond + 1e-9L) + 1;
  const long double untilTick = tick / TicksPerSecond - now + tickMargin;
  return std::clamp(std::min(untilTick, nextDue - now), tickMargin, 1 / TicksPerSecond + tickMargin);
}
