// The integer rules of the score: 16-bit terms wrap as the 16-bit arithmetic
// they were written for, and 32-bit scores saturate instead of overflowing.
#pragma once

#include <cstdint>

#include "platform/numbers.h"

// Two's-complement narrowing to 16 bits, spelled out so that no conversion
// depends on the compiler: 32767 + 1 gives -32768.
inline std::int16_t Wrap16(std::int64_t value) {
  const auto low = static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu);
  return low >= 0x8000u ? static_cast<std::int16_t>(static_cast<std::int32_t>(low) - 0x10000)
                        : static_cast<std::int16_t>(low);
}

// A 16-bit count that grows by one stops at 32767 rather than turning negative.
inline std::int16_t Increment16(std::int16_t value) {
  return value == INT16_MAX ? value : static_cast<std::int16_t>(value + 1);
}

// score + points, with the points worked out as a real: rounded to the
// nearest 32-bit integer, a half to the even neighbour, held in range.
inline std::int32_t AddToScore(std::int32_t score, long double points) {
  return RoundToInt32(static_cast<long double>(score) + points);
}
