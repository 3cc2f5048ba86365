// The number rules of the game: reals become integers by rounding to the
// nearest, a half to the even neighbour; INT rounds down. Out-of-range
// values saturate instead of being undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline long double RoundHalfEven(long double v) {
  // nearbyint uses the current rounding mode, which the program never changes
  // from round-to-nearest-even.
  return std::nearbyint(v);
}

template <typename Int>
Int SaturateTo(long double v) {
  if (std::isnan(v)) return 0;
  constexpr long double lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

inline std::int16_t RoundToInt16(long double v) { return SaturateTo<std::int16_t>(RoundHalfEven(v)); }
inline std::int32_t RoundToInt32(long double v) { return SaturateTo<std::int32_t>(RoundHalfEven(v)); }
inline int RoundToInt(long double v) { return SaturateTo<int>(RoundHalfEven(v)); }
inline std::int32_t FloorToInt32(long double v) { return SaturateTo<std::int32_t>(std::floor(v)); }
