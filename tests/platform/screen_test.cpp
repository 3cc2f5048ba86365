/*
 * Draws on page 0 of the in-process screen and checks the result pixel by pixel or by counting a
 * colour. StartInProcess comes first in each test, since the counts rely on a page without earlier
 * drawing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "support/in_process.h"

namespace {

int Pixel(int x, int y) { return PagePixels(0)[y * ScreenWidth + x]; }

int CountColour(int colour) {
  int n = 0;
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) n += PagePixels(0)[i] == colour;
  return n;
}

TEST(Screen, TurtlePlusFromResetPixel) {
  StartInProcess();
  ResetPixel(100, 50);
  // From (100, 50) the pen runs to x 102, back to 98 and to the middle, then up to y 48 and down
  // to 52. Two arms of 5 pixels share the middle: 9.
  TurtleDraw("c14r2l4r2u2d4");
  EXPECT_EQ(CountColour(14), 9);
  for (int d = -2; d <= 2; ++d) {
    EXPECT_EQ(Pixel(100 + d, 50), 14);
    EXPECT_EQ(Pixel(100, 50 + d), 14);
  }
  // The pen is left at (100, 52): a one-pixel move right lands at (101, 52).
  TurtleDraw("c4r");
  EXPECT_EQ(Pixel(101, 52), 4);
  EXPECT_EQ(Pixel(100, 52), 4);
}

TEST(Screen, TurtleDiagonalsAndBlanks) {
  StartInProcess();
  ResetPixel(10, 10);
  TurtleDraw("c3 e2");  // up-right two
  EXPECT_EQ(Pixel(11, 9), 3);
  EXPECT_EQ(Pixel(12, 8), 3);
  TurtleDraw("c5f g h");
  // From (12, 8) one step each down-right, down-left and up-left.
  EXPECT_EQ(Pixel(13, 9), 5);
  EXPECT_EQ(Pixel(12, 10), 5);
  EXPECT_EQ(Pixel(11, 9), 5);
}

TEST(Screen, CopyPageRestoresExactly) {
  StartInProcess();
  for (int i = 0; i < 500; ++i) SetPixel(i % 320, (i * 7) % 200, i % 16);
  std::vector<std::uint8_t> before(PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight);
  // Page 4 keeps the picture while the box is drawn over page 0.
  CopyPage(0, 4);
  FillBox(98, 82, 222, 112, 0);
  DrawBox(98, 82, 222, 112, 1);
  CopyPage(4, 0);
  EXPECT_EQ(0, std::memcmp(before.data(), PagePixels(0), before.size()));
}

TEST(Screen, ClipsEverythingOffScreen) {
  StartInProcess();
  DrawLine(-5, 199, 330, 199, 7);
  FillBox(-10, -10, 2, 2, 9);
  DrawBox(318, 198, 400, 300, 12);
  SetPixel(-1, 0, 15);
  SetPixel(320, 0, 15);
  EXPECT_EQ(Pixel(0, 199), 7);
  EXPECT_EQ(Pixel(319, 198), 12);
  EXPECT_EQ(Pixel(2, 2), 9);
  EXPECT_EQ(CountColour(15), 0);
  EXPECT_EQ(GetPixel(-1, -1), 0);
  DrawLine(-100000, 5, 100000, 5, 2);  // far-off ends stay cheap and safe
  EXPECT_EQ(Pixel(160, 5), 2);
}

TEST(Screen, BoxesIncludeTheirEdges) {
  StartInProcess();
  // Both corners belong to the box: 3 columns by 2 rows.
  FillBox(10, 10, 12, 11, 4);
  EXPECT_EQ(CountColour(4), 6);
  // The outline of 5 by 4 pixels: 2 * 5 + 2 * 2 = 14.
  DrawBox(20, 20, 24, 23, 6);
  EXPECT_EQ(CountColour(6), 14);
  EXPECT_EQ(Pixel(22, 21), 0);
}

}  // namespace
