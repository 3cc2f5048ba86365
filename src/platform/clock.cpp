/*
 * Turns backend time into whole ticks and supplies the random numbers. ClockSeconds asks
 * PlaybackClock for its ticks first, and only when that declines does it read the backend and pass
 * the result to NoteClock. Seeding, saving, restoring and drawing all share one 64-bit state.
 */
#include "platform/clock.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/backend.h"
#include "platform/key_traps.h"
#include "platform/numbers.h"
#include "platform/replay.h"

namespace {
struct RandomState {
  std::uint64_t state = 0x853C49E6748FEA9BULL;
};
RandomState randomState;

// splitmix64: small, fast and well mixed; any uniform generator serves.
std::uint64_t NextRandom() {
  std::uint64_t z = (randomState.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
}  // namespace

std::int64_t TickOf(long double seconds) {
  // A product of 181.9999999999 still floors to 182.
  return static_cast<std::int64_t>(std::floor(seconds * TicksPerSecond + 1e-9L));
}

float ClockSeconds() {
  CheckKeyTraps();
  std::int64_t ticks = 0;
  if (!PlaybackClock(ticks)) {
    ticks = TickOf(CurrentBackend().Now());
    NoteClock(ticks);
  }
  return static_cast<float>(static_cast<long double>(ticks) / TicksPerSecond);
}

void SeedRandom(long double seed) {
  const double value = static_cast<double>(seed);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // The seed's bit pattern is mixed in, not its whole-number value, so fractions count; the old
  // state is replaced, so equal seeds repeat the same sequence.
  randomState.state = bits ^ 0x853C49E6748FEA9BULL;
}

std::uint64_t RandomState() { return randomState.state; }
void SetRandomState(std::uint64_t state) { randomState.state = state; }

float Random() {
  CheckKeyTraps();
  // 24 bits fill a float's mantissa exactly, so the value is below 1 and
  // INT(Random() * n) is always below n.
  return static_cast<float>(NextRandom() >> 40) / 16777216.0f;
}

int RandomWhole(int count, int first) { return FloorToInt32(static_cast<long double>(Random()) * count) + first; }
