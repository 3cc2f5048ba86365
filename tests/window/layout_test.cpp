// Where the picture lies in the window.
#include <gtest/gtest.h>

#include "platform/sdl/window.h"

namespace {

TEST(Letterbox, LargestFourByThreeRectangleCentred) {
  struct Case {
    int width, height;
    Letterbox box;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},
      {320, 240, {0, 0, 320, 240}},
      {1000, 500, {167, 0, 666, 500}},   // wider: bars left and right
      {640, 800, {0, 160, 640, 480}},    // taller: bars above and below
      {1280, 1024, {0, 32, 1280, 960}},  // a 5:4 screen in full screen
      {1921, 1080, {240, 0, 1440, 1080}},  // an odd spare column goes right
      {1, 1, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const Letterbox box = LetterboxFor(c.width, c.height);
    EXPECT_EQ(box.x, c.box.x) << c.width << "x" << c.height;
    EXPECT_EQ(box.y, c.box.y) << c.width << "x" << c.height;
    EXPECT_EQ(box.width, c.box.width) << c.width << "x" << c.height;
    EXPECT_EQ(box.height, c.box.height) << c.width << "x" << c.height;
  }
}

TEST(Letterbox, EveryPagePixelShownAndInOrder) {
  // Nearest neighbour: each window pixel shows the page pixel under its
  // centre, so at any size not smaller than the page every page pixel
  // appears, in order, each as often as its neighbours give or take one.
  for (int pixels : {320, 200}) {
    for (int size = pixels; size <= 4 * pixels + 7; ++size) {
      int previous = -1, run = 0, shortest = 1 << 30, longest = 0;
      for (int d = 0; d < size; ++d) {
        const int source = SourcePixel(d, size, pixels);
        ASSERT_TRUE(source == previous || source == previous + 1) << size << " " << d;
        if (source != previous && previous >= 0) {
          shortest = std::min(shortest, run), longest = std::max(longest, run);
          run = 0;
        }
        previous = source;
        ++run;
      }
      EXPECT_EQ(previous, pixels - 1) << size;
      EXPECT_LE(longest - shortest, 1) << size;
    }
  }
  // 960 x 720: three window columns per page column, 3.6 rows per page row.
  EXPECT_EQ(SourcePixel(2, 960, 320), 0);
  EXPECT_EQ(SourcePixel(3, 960, 320), 1);
  EXPECT_EQ(SourcePixel(3, 720, 200), 0);
  EXPECT_EQ(SourcePixel(4, 720, 200), 1);
  EXPECT_EQ(SourcePixel(719, 720, 200), 199);
}

}  // namespace
