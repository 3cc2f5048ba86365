// The well: set-up with walls, floor and random squares, drawing, and cell
// access that never reaches past the grid.
#include <cmath>

#include <gtest/gtest.h>

#include "game/options.h"
#include "game/playfield.h"
#include "game_fixture.h"
#include "platform/platform.h"

namespace {

// Counts settled squares between the walls, columns 2 to 19, so a full row adds 18 and the wall
// squares never count.
int CountInside(int firstRow, int lastRow) {
  int count = 0;
  for (int y = firstRow; y <= lastRow; ++y)
    for (int x = 2; x <= 19; ++x) count += PlayfieldCell(x, y) == 1;
  return count;
}

void ExpectWallsAndFloor() {
  for (int y = 1; y <= 22; ++y) {
    EXPECT_EQ(PlayfieldCell(1, y), 1) << y;
    EXPECT_EQ(PlayfieldCell(20, y), 1) << y;
  }
  for (int x = 1; x <= 20; ++x) EXPECT_EQ(PlayfieldCell(x, 22), 1) << x;
}

}  // namespace

TEST(Playfield, NoRandomSquaresLeavesOnlyWallsAndFloorOnScreenToo) {
  ResetGame();
  // Written before the reset, so the count of 0 below also proves that ResetPlayfield clears old
  // squares.
  FillRow(15);  // a square of an earlier game
  ResetPlayfield();
  DrawPlayfield();
  ExpectWallsAndFloor();
  EXPECT_EQ(CountInside(1, 21), 0);
  // Brown squares framed in dark grey; the inside black.
  for (int x = 1; x <= 20; ++x) {
    for (int y = 1; y <= 22; ++y) {
      const bool wall = x == 1 || x == 20 || y == 22;
      // A cell is 8 pixels wide and high: column 20 starts at 8 x 20 + 22 = 182 and ends at 189.
      // Offset 3 samples the fill, offsets 0 and 7 two opposite corners of the frame.
      const int left = 8 * x + 22, top = 8 * y + 4;
      EXPECT_EQ(Pixel(left + 3, top + 3), wall ? 6 : 0) << x << "," << y;
      EXPECT_EQ(Pixel(left, top), wall ? 8 : 0) << x << "," << y;
      EXPECT_EQ(Pixel(left + 7, top + 7), wall ? 8 : 0) << x << "," << y;
    }
  }
  // The walled area covers x 30..189 and y 12..187, nothing beyond.
  EXPECT_EQ(Pixel(30, 12), 8);
  EXPECT_EQ(Pixel(189, 187), 8);
  EXPECT_EQ(Pixel(29, 100), 0);
  EXPECT_EQ(Pixel(190, 100), 0);
  EXPECT_EQ(Pixel(100, 188), 0);
}

TEST(Playfield, SixtyRandomSquaresFallInRowsTenToTwentyOneInside) {
  for (long double seed : {1.0L, 2.0L, 40000.5L}) {
    ResetGame();
    SeedRandom(seed);
    // ResetPlayfield takes its number of squares from this option, so it must be set before that
    // call.
    GameOptions.RandomSquares = 60;
    ResetPlayfield();
    ExpectWallsAndFloor();
    EXPECT_EQ(CountInside(1, 9), 0);
    // Exactly 60 different cells must be filled; a position drawn twice may not use up one of the
    // 60.
    EXPECT_EQ(CountInside(10, 21), 60);
    for (int x = -5; x <= 25; ++x) {
      for (int y = -5; y <= 27; ++y) {
        if (x < 1 || x > 20 || y < 1 || y > 22) {
          EXPECT_EQ(PlayfieldCell(x, y), 0) << x << "," << y;
        }
      }
    }
  }
}

TEST(Playfield, RandomSquaresAreSpreadOverTheWholeArea) {
  ResetGame();
  GameOptions.RandomSquares = 60;
  // Indexed directly by column and row, up to 19 and 21, so the lowest indices stay unused.
  int hits[21][23] = {};
  // Seeding inside this loop would repeat one layout 200 times and leave many cells without a hit.
  for (int game = 0; game < 200; ++game) {
    ResetPlayfield();
    for (int x = 2; x <= 19; ++x)
      for (int y = 10; y <= 21; ++y) hits[x][y] += PlayfieldCell(x, y) == 1;
  }
  // 60 of 216 cells a game: about 56 hits each in 200 games.
  for (int x = 2; x <= 19; ++x)
    for (int y = 10; y <= 21; ++y) EXPECT_GT(hits[x][y], 20) << x << "," << y;
}

TEST(Playfield, CellsOutsideTheGridReadEmptyAndIgnoreWrites) {
  ResetGame();
  struct Case {
    long double x, y;
  };
  // The first four lie one step beyond each edge of the grid. A fractional column such as 2.5
  // names no cell and is not rounded to one.
  const Case outside[] = {{-6, 1}, {26, 1}, {5, -6}, {5, 28}, {1e9L, 5}, {-1e12L, -1e12L}, {NAN, 3}, {3, INFINITY},
                          {2.5L, 3}};
  for (const Case& c : outside) {
    SetPlayfieldCell(c.x, c.y, 1);
    EXPECT_EQ(PlayfieldCell(c.x, c.y), 0) << static_cast<double>(c.x) << "," << static_cast<double>(c.y);
  }
  // The corners of the grid are real cells.
  const Case corners[] = {{-5, -5}, {25, -5}, {-5, 27}, {25, 27}};
  for (const Case& c : corners) {
    SetPlayfieldCell(c.x, c.y, 1);
    EXPECT_EQ(PlayfieldCell(c.x, c.y), 1);
    SetPlayfieldCell(c.x, c.y, 0);
  }
  // Catches a rejected write that landed in some other cell of the well, which reading back the
  // same coordinates would miss.
  EXPECT_EQ(CountInside(1, 21), 0);
}

TEST(Playfield, CellCornersFollowTheGridGeometry) {
  EXPECT_EQ(CellLeft(1), 30);
  EXPECT_EQ(CellTop(1), 12);
  EXPECT_EQ(CellLeft(22), 198);
  EXPECT_EQ(CellTop(22), 180);
  // Columns left of the well follow the same formula: 8 x -3 + 22 = -2, partly off the screen.
  EXPECT_EQ(CellLeft(-3), -2);
  // Far off: clipped, never overflowing.
  EXPECT_LT(CellLeft(-1e15L), -1000);
  EXPECT_GT(CellTop(1e15L), 1000);
}
