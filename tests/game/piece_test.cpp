// The falling piece: moves, turns, steps down and landing.
#include <gtest/gtest.h>

#include "game/options.h"
#include "game/piece.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "game_fixture.h"
#include "platform/backend.h"
#include "platform/platform.h"

namespace {

constexpr int TestShape = 9;  // shape number used for the piece

// A piece of shape `TestShape` with the box at (x, y).
void Place(float x, float y) {
  Piece.CurrentShape = TestShape;
  Piece.NextShape = TestShape;
  Piece.PieceX = x;
  Piece.PieceY = y;
}

const char* const VerticalBar[] = {".....", "..#..", "..#..", "..#..", "..#.."};

void UseVerticalBar(int weight = 3) {
  SetShape(TestShape, {VerticalBar[0], VerticalBar[1], VerticalBar[2], VerticalBar[3], VerticalBar[4]}, weight);
}

}  // namespace

TEST(Turning, BarTurnsAboutTheMiddleCell) {
  ResetGame();
  UseVerticalBar();
  Place(8, 5);
  RotatePiece();
  EXPECT_EQ(ShapePicture(TestShape), ".....\n.....\n.####\n.....\n.....");
  RotatePiece();
  EXPECT_EQ(ShapePicture(TestShape), "..#..\n..#..\n..#..\n..#..\n.....");
  RotatePiece();
  RotatePiece();
  EXPECT_EQ(ShapePicture(TestShape), ".....\n..#..\n..#..\n..#..\n..#..");
  EXPECT_EQ(Piece.PieceX, 8);
  EXPECT_EQ(Piece.PieceY, 5);
}

TEST(Turning, AnyPatternComesBackAfterFourTurns) {
  ResetGame();
  for (int shape = 1; shape <= ShapeCount; ++shape) {
    const std::string before = ShapePicture(shape);
    Piece.CurrentShape = static_cast<float>(shape);
    Piece.PieceX = 8;
    Piece.PieceY = 8;
    RotatePiece();
    const std::string once = ShapePicture(shape);
    RotatePiece();
    RotatePiece();
    RotatePiece();
    EXPECT_EQ(ShapePicture(shape), before) << shape;
    // Column c, row r goes to column r, row 6 - c.
    for (int c = 1; c <= 5; ++c)
      for (int r = 1; r <= 5; ++r)
        EXPECT_EQ(once[(6 - c - 1) * 6 + (r - 1)], before[(r - 1) * 6 + (c - 1)]) << shape;
  }
}

TEST(Turning, TurnIntoTheWallIsRefusedAndDrawsNothing) {
  ResetGame();
  UseVerticalBar();
  Place(0, 5);  // the bar in column 2, next to the left wall
  DrawPiece(0, 5, 2);
  const auto version = Page0Version();
  RotatePiece();  // would need columns 1 to 4
  EXPECT_EQ(ShapePicture(TestShape), ".....\n..#..\n..#..\n..#..\n..#..");
  EXPECT_EQ(Piece.PieceX, 0);
  EXPECT_EQ(Page0Version(), version);
  // Next to a settled square the same.
  Place(8, 5);
  SetPlayfieldCell(12, 7, 1);
  RotatePiece();
  EXPECT_EQ(ShapePicture(TestShape), ".....\n..#..\n..#..\n..#..\n..#..");
  SetPlayfieldCell(12, 7, 0);
  RotatePiece();
  EXPECT_EQ(ShapePicture(TestShape), ".....\n.....\n.####\n.....\n.....");
}

TEST(Turning, TurnedShapeStaysTurnedForTheNextPieceAndThePreview) {
  ResetGame("", "9");  // every piece shape 9
  UseVerticalBar();
  Place(8, 1);
  Piece.NextShape = TestShape;
  RotatePiece();
  Piece.PieceY = 17;  // the bar lies flat in row 19 and falls two rows
  while (Piece.Landed == 0) StepDown();
  EXPECT_EQ(Piece.CurrentShape, TestShape);
  EXPECT_EQ(ShapePicture(TestShape), ".....\n.....\n.####\n.....\n.....");
  // The new piece at (8, 1) and the preview both show the lying bar.
  for (int column = 2; column <= 5; ++column) {
    EXPECT_EQ(Pixel(8 * (8 + column - 1) + 22 + 3, 8 * 3 + 4 + 3), 2) << column;
    EXPECT_EQ(Pixel(8 * column + 190 + 3, 8 * 3 + 20 + 3), 2) << column;
  }
  EXPECT_EQ(Pixel(8 * 3 + 190 + 3, 8 * 2 + 20 + 3), 0);
}

TEST(Moving, WallStopsTheMoveAndNothingIsDrawn) {
  ResetGame();
  UseVerticalBar();
  Place(0, 5);
  DrawPiece(0, 5, 2);
  const auto version = Page0Version();
  MoveLeft();
  EXPECT_EQ(Piece.PieceX, 0);
  EXPECT_EQ(Page0Version(), version);
  MoveRight();
  EXPECT_EQ(Piece.PieceX, 1);
  // The old place erased, the new one drawn green with its frame.
  EXPECT_EQ(Pixel(8 * 2 + 22 + 3, 8 * 7 + 4 + 3), 0);
  EXPECT_EQ(Pixel(8 * 3 + 22 + 3, 8 * 7 + 4 + 3), 2);
  EXPECT_EQ(Pixel(8 * 3 + 22, 8 * 7 + 4), 8);
}

TEST(Moving, SquaresInTheLastBoxColumnReachColumnTwo) {
  ResetGame();
  SetShape(TestShape, {".....", "....#", "....#", ".....", "....."}, 3);
  Place(8, 5);
  for (int i = 0; i < 20; ++i) MoveLeft();
  EXPECT_EQ(Piece.PieceX, -2);
  for (int i = 0; i < 30; ++i) MoveRight();
  EXPECT_EQ(Piece.PieceX, 15);  // column 19
}

TEST(Falling, PieceOnTheFloorLandsOnlyAtTheNextStepAndCanStillSlide) {
  ResetGame();
  UseVerticalBar();
  Place(8, 16);  // the bar in rows 17 to 20
  StepDown();
  EXPECT_EQ(Piece.Landed, 0);
  EXPECT_EQ(Piece.PieceY, 17);  // resting on the floor now, rows 18 to 21
  MoveLeft();
  EXPECT_EQ(Piece.PieceX, 7);
  EXPECT_EQ(Game.Score, 0);
  StepDown();
  EXPECT_EQ(Piece.Landed, 1);
  for (int y = 18; y <= 21; ++y) EXPECT_EQ(PlayfieldCell(9, y), 1) << y;
  EXPECT_EQ(Game.Score, 27);  // weight 3
  // The next piece stands at its start.
  EXPECT_EQ(Piece.PieceX, 8);
  EXPECT_EQ(Piece.PieceY, 1);
  // The settled squares are brown now.
  EXPECT_EQ(Pixel(8 * 9 + 22 + 3, 8 * 18 + 4 + 3), 6);
}

TEST(Falling, LandingPointsFollowTheWeight) {
  struct Case {
    int weight;
    std::int32_t points;
  };
  // (w + 2)^2 + 2, with w + 2 in 16 bits: 32766 + 2 wraps to -32768.
  const Case cases[] = {{3, 27},     {1, 11},          {0, 6},          {-2, 2},
                        {9, 123},    {32765, 1073676291}, {32766, 1073741826}};
  for (const Case& c : cases)
    EXPECT_EQ(ScoreAfterLanding(0, static_cast<std::int16_t>(c.weight)), c.points) << c.weight;
  EXPECT_EQ(ScoreAfterLanding(2147483600, 9), 2147483647);  // held at the top
  EXPECT_EQ(ScoreAfterLanding(-500, 1), -489);
}

TEST(Falling, ShapeWithoutSquaresLandsOnceItsBoxHasLeftTheGrid) {
  ResetGame();
  SetShape(TestShape, {".....", ".....", ".....", ".....", "....."}, 0);
  Place(8, 1);
  int steps = 0;
  while (Piece.Landed == 0 && steps < 1000) {
    StepDown();
    ++steps;
    if (Piece.Landed == 0) {
      EXPECT_LE(Piece.PieceY, 28);
    }
  }
  EXPECT_EQ(steps, 28);  // rows 1 to 28, and the landing step
  EXPECT_EQ(Game.Score, 6);
  for (int x = 2; x <= 19; ++x)
    for (int y = 1; y <= 21; ++y) EXPECT_EQ(PlayfieldCell(x, y), 0);
}

TEST(Falling, CellsThatMeetNothingFallThroughAndWriteNothingOutside) {
  // A cell value of 2 has no bit in common with an occupied cell (1), so
  // such a piece passes the walls and the floor.
  ResetGame();
  SetShape(TestShape, {".....", ".....", "..2..", ".....", "....."}, 2);
  Place(8, 1);
  for (int i = 0; i < 40; ++i) MoveLeft();
  EXPECT_EQ(Piece.PieceX, -32);
  int steps = 0;
  while (Piece.Landed == 0 && steps < 1000) StepDown(), ++steps;
  EXPECT_EQ(steps, 28);
  for (int x = PlayfieldLeft; x <= PlayfieldRight; ++x) {
    for (int y = PlayfieldTop; y <= PlayfieldBottom; ++y) {
      const bool wall = (x == 1 || x == 20 || y == 22) && x >= 1 && x <= 20 && y >= 1 && y <= 22;
      EXPECT_EQ(PlayfieldCell(x, y), wall ? 1 : 0) << x << "," << y;
    }
  }
}
