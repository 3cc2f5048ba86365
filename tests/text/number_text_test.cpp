// Numbers as the screens write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text/number_text.h"

namespace {

// The place in front holds a blank for zero and above, a minus below. The lowest int64 has no
// positive counterpart, so turning its sign before writing the digits would overflow.
TEST(NumberText, BlankOrMinusInFront) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {597, " 597"},
      {0, " 0"},
      {-94, "-94"},
      {-1, "-1"},
      {2147483647, " 2147483647"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

// Each value is exact in a float. 1234567 must come out in full, where six significant digits
// would not be enough.
TEST(NumberText, RealsWithoutATrailingPoint) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {2.5f, " 2.5"},
      {12.0f, " 12"},
      {44.0f, " 44"},
      {0.0f, " 0"},
      {-3.25f, "-3.25"},
      {1234567.0f, " 1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

// The sign place counts towards the width: " 999999" just fills 7, while " 1234567" has 8
// characters and overruns it. A width of 0 or below adds no padding.
TEST(NumberText, RightAlignedInAField) {
  const struct {
    std::int64_t value;
    int width;
    const char* text;
  } cases[] = {
      {597, 7, "    597"},
      {-94, 7, "    -94"},
      {0, 7, "      0"},
      {999999, 7, " 999999"},
      // A text longer than its field is kept whole.
      {1234567, 7, " 1234567"},
      {-1234567, 7, "-1234567"},
      {5, 0, " 5"},
      {5, -3, " 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberTextRight(c.value, c.width), c.text) << c.value << " in " << c.width;
}

}  // namespace
