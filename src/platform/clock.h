// The clock in 1/18.2 s ticks, and the random generator.
#pragma once

#include <cstdint>

#include "shared/ticks.h"

// Seconds since midnight of the day the program started, in whole ticks.
// It keeps counting past 86400 instead of falling back to 0, so that an
// interval measured across midnight is still right.
float ClockSeconds();
// The whole ticks in a backend's clock reading (a hair of slack, so that a
// reading exactly on a tick counts it).
std::int64_t TickOf(long double seconds);

void SeedRandom(long double seed);
// The generator's whole state, so that a recorded game can start from it.
std::uint64_t RandomState();
void SetRandomState(std::uint64_t state);
float Random();  // uniform in [0, 1), 24 bits
// One of `count` whole numbers from `first` on: INT(RND * count) + first.
int RandomWhole(int count, int first = 0);
