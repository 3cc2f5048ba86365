// How long an empty poll sleeps, in every backend that waits for real.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/idle_pace.h"

namespace {

TEST(IdleCount, QuietPollsCountUpUntilSomethingHappens) {
  IdleCount count;
  for (int i = 0; i < QuietPollsBeforeLongSleep + 5; ++i) CountIdlePoll(count, 0, 0, 0);
  EXPECT_EQ(count.quietPolls, QuietPollsBeforeLongSleep);  // and no further
  // A picture drawn, a key typed or a tone queued: the program is busy again.
  struct Change {
    std::uint64_t version, typed, tones;
  };
  for (const Change& c : {Change{1, 0, 0}, Change{0, 1, 0}, Change{0, 0, 1}}) {
    IdleCount busy;
    for (int i = 0; i < QuietPollsBeforeLongSleep; ++i) CountIdlePoll(busy, 0, 0, 0);
    CountIdlePoll(busy, c.version, c.typed, c.tones);
    EXPECT_EQ(busy.quietPolls, 0) << c.version << c.typed << c.tones;
    CountIdlePoll(busy, c.version, c.typed, c.tones);
    EXPECT_EQ(busy.quietPolls, 1) << c.version << c.typed << c.tones;
  }
}

TEST(IdleSeconds, AMillisecondUntilTheProgramIsMerelyWaiting) {
  const long double now = 1000.0L / TicksPerSecond + 0.01L;  // 10 ms into a tick
  const long double nextTick = 1001.0L / TicksPerSecond;
  const long double never = 1e30L;
  EXPECT_EQ(IdleSeconds(0, now, never), PollSleepSeconds);
  EXPECT_EQ(IdleSeconds(QuietPollsBeforeLongSleep - 1, now, never), PollSleepSeconds);
  // Waiting: until just after the clock's next tick ...
  EXPECT_NEAR(static_cast<double>(IdleSeconds(QuietPollsBeforeLongSleep, now, never)),
              static_cast<double>(nextTick - now + 0.0002L), 1e-9);
  // ... or what falls due before it (a key repeat, a picture held back) ...
  EXPECT_NEAR(static_cast<double>(IdleSeconds(QuietPollsBeforeLongSleep, now, now + 0.003L)), 0.003, 1e-9);
  // ... but never a busy loop on something overdue.
  EXPECT_EQ(IdleSeconds(QuietPollsBeforeLongSleep, now, now - 5), 0.0002L);
  // On a tick boundary the whole tick.
  const long double onTick = 2000.0L / TicksPerSecond;
  EXPECT_NEAR(static_cast<double>(IdleSeconds(QuietPollsBeforeLongSleep, onTick, never)),
              static_cast<double>(1 / TicksPerSecond + 0.0002L), 1e-9);
}

TEST(IdleSeconds, ACoarserTimerAsksForMoreMargin) {
  const long double now = 1000.0L / TicksPerSecond + 0.01L;
  const long double nextTick = 1001.0L / TicksPerSecond;
  EXPECT_NEAR(static_cast<double>(IdleSeconds(QuietPollsBeforeLongSleep, now, 1e30L, 0.0015L)),
              static_cast<double>(nextTick - now + 0.0015L), 1e-9);
  EXPECT_EQ(IdleSeconds(QuietPollsBeforeLongSleep, now, now - 5, 0.0015L), 0.0015L);
}

}  // namespace
