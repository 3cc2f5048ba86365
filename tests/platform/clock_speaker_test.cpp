#include <gtest/gtest.h>

#include <cmath>

#include "platform/platform.h"
#include "support/in_process.h"

namespace {

TEST(Clock, ReadsWholeTicksFromTheStartTime) {
  StartInProcess("wait 100", 3600);
  EXPECT_FLOAT_EQ(ClockSeconds(), static_cast<float>(std::floor(3600 * 18.2L) / 18.2L));
  const float start = ClockSeconds();
  // 54 ms is less than one tick (54.9 ms): the clock has not moved.
  for (int i = 0; i < 54; ++i) PollKey();
  EXPECT_EQ(ClockSeconds(), start);
  PollKey();
  EXPECT_GT(ClockSeconds(), start);
}

TEST(Clock, CountsOnPastMidnight) {
  StartInProcess("wait 100", 86399.9L);
  const float before = ClockSeconds();
  for (int i = 0; i < 300; ++i) PollKey();
  EXPECT_GT(ClockSeconds(), before);
  EXPECT_GT(ClockSeconds(), 86400.0f);
}

TEST(Random, IsUniformInUnitIntervalAndRepeatsForASeed) {
  SeedRandom(1234.5L);
  float first[5];
  for (float& f : first) f = Random();
  SeedRandom(1234.5L);
  int hist[6] = {};
  for (int i = 0; i < 60000; ++i) {
    const float r = Random();
    if (i < 5) {
      EXPECT_EQ(r, first[i]);
    }
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    ++hist[static_cast<int>(r * 6)];
  }
  for (int n : hist) EXPECT_NEAR(n, 10000, 500);
}

TEST(Speaker, TonesFollowBackToBackAndTheLastSoundsOn) {
  StartInProcess("wait 100");
  const long double t0 = InProcessElapsed();
  PlayTone(400, 0.4L);
  EXPECT_EQ(InProcessElapsed(), t0);  // the first starts at once
  PlayTone(400, 0.4L);
  PlayTone(400, 0.4L);
  // Three tones of 0.4 ticks sound for about 66 ms; the third call
  // returns when the second has ended, about 44 ms after the first.
  EXPECT_NEAR(static_cast<double>(InProcessElapsed() - t0), 2 * 0.4 / 18.2, 1e-9);
}

TEST(Speaker, NonsenseValuesAreTamed) {
  StartInProcess("wait 100");
  PlayTone(NAN, 1);
  PlayTone(1e30L, -5);
  PlayTone(0, 1e30L);
  EXPECT_LT(InProcessElapsed(), 0.001L);
}

}  // namespace
