// How long a poll that found no key lets pass, for every backend whose
// idle wait takes real time. About a millisecond; but once the program has
// been merely waiting for a while (no key, no drawing, no tone for
// QuietPollsBeforeLongSleep polls) until the clock's next tick, or
// `nextDue` if that comes first, since before it nothing the program can
// see changes. A key still ends the sleep at once (the backend wakes it).
#pragma once

#include <cstdint>

constexpr long double PollSleepSeconds = 0.001L;
constexpr int QuietPollsBeforeLongSleep = 20;
// A long sleep ends this far past the tick, so that one wake finds it.
constexpr long double IdleTickMarginSeconds = 0.0002L;

// The polls in a row that found the program merely waiting, and what it
// had drawn, typed and sounded at the last of them.
struct IdleCount {
  int quietPolls = 0;
  std::uint64_t version = 0, typed = 0, tones = 0;
};

// A poll found no key: one more quiet poll (up to QuietPollsBeforeLongSleep),
// or none at all if page 0's version, the keys typed or the tones queued
// have changed since the last.
void CountIdlePoll(IdleCount& count, std::uint64_t page0Version, std::uint64_t typed, std::uint64_t tones);

// The sleep after `quietPolls` quiet polls, at `now`. `tickMargin` is how
// far past the tick a long sleep ends, and the least it lasts: a backend
// whose timers round coarsely asks for more.
long double IdleSeconds(int quietPolls, long double now, long double nextDue,
                        long double tickMargin = IdleTickMarginSeconds);
