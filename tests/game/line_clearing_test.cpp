// Full rows: removal, the rows above dropping, counting, scoring and the
// step delay.
#include <gtest/gtest.h>

#include "game/line_clearing.h"
#include "game/options.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "game_fixture.h"
#include "sound/sound.h"
#include "support/recording_backend.h"

namespace {

float AfterRows(float delay, int rows) {
  for (int i = 0; i < rows; ++i) delay = static_cast<float>(static_cast<long double>(delay) * 0.96f);
  return delay;
}

}  // namespace

TEST(RowPoints, OneLandingScoresItsRows) {
  struct Case {
    int rows, weight, structure;
    std::int64_t points;
  };
  const Case cases[] = {
      {2, 2, 5, 332},                // 300 + 32 + 0
      {2, 2, 3, 332},                // no extra below structure 4
      {1, 1, 4, -499},               // 0 + 1 - 500
      {1, 3, 3, 81},                 //
      {1, 3, 6, 581},                // 81 + 500
      {3, 3, 1, 1200 + 243},         //
      {4, 9, 6, 2700 + 26244 + 3500},
      {4, 0, 4, 2700 - 1000},        // weight 0: the extra is -1000
      {1, -2, 4, 16 - 2000},         // w^4 is positive for a negative weight
      // 500 x 200 - 1000 = 99000 wraps to 33464 - 65536 = -32072 in 16 bits.
      {1, 200, 4, 1600000000LL - 32072},
      {1, 200, 3, 1600000000LL},
  };
  for (const Case& c : cases) {
    const std::int32_t score = 1000;
    EXPECT_EQ(ScoreAfterRows(score, c.rows, static_cast<std::int16_t>(c.weight), static_cast<std::int16_t>(c.structure)) - score,
              c.points)
        << c.rows << " rows, weight " << c.weight << ", structure " << c.structure;
  }
  // Scores stop at the ends of the 32-bit range.
  EXPECT_EQ(ScoreAfterRows(0, 4, 1000, 3), 2147483647);
  EXPECT_EQ(ScoreAfterRows(-2147483647, 1, 1, 4), -2147483647 - 1);
}

TEST(Rows, TwoFullRowsWithAPartialRowBetween) {
  ResetGame();
  FillRow(21);
  FillRow(20, {5});       // partly filled
  FillRow(19);
  SetPlayfieldCell(7, 18, 1);  // a square above both
  Game.Score = 100;
  Piece.CurrentShape = 9;  // weight 3
  RecordingBackend recorder;
  SoundOn = 1;
  ClearFullRows();
  // Effect 7: 200 Hz up to 1700 Hz in steps of 250.
  ASSERT_EQ(recorder.tones.size(), 7u);
  EXPECT_EQ(recorder.tones.front().frequency, 200);
  EXPECT_EQ(recorder.tones.back().frequency, 1700);
  EXPECT_EQ(Game.Lines, 2);
  EXPECT_EQ(Game.Score, 100 + 300 + 2 * 81);
  EXPECT_EQ(GameOptions.StepDelay, AfterRows(0.5f, 2));
  // The partial row dropped by one, the row above it by two.
  for (int x = 2; x <= 19; ++x) EXPECT_EQ(PlayfieldCell(x, 21), x == 5 ? 0 : 1) << x;
  for (int x = 2; x <= 19; ++x) EXPECT_EQ(PlayfieldCell(x, 20), x == 7 ? 1 : 0) << x;
  for (int y = 1; y <= 19; ++y)
    for (int x = 2; x <= 19; ++x) EXPECT_EQ(PlayfieldCell(x, y), 0) << x << "," << y;
  // Walls and floor untouched.
  for (int y = 1; y <= 22; ++y) EXPECT_EQ(PlayfieldCell(1, y) + PlayfieldCell(20, y), 2) << y;
}

TEST(Rows, FourAdjacentRowsGoInOneLanding) {
  ResetGame();
  for (int y = 18; y <= 21; ++y) FillRow(y);
  SetPlayfieldCell(3, 17, 1);
  ClearFullRows();
  EXPECT_EQ(Game.Lines, 4);
  EXPECT_EQ(PlayfieldCell(3, 21), 1);
  EXPECT_EQ(PlayfieldCell(3, 17), 0);
}

TEST(Rows, NoFullRowChangesNothing) {
  ResetGame();
  FillRow(21, {19});
  Game.Score = 55;
  RecordingBackend recorder;
  SoundOn = 1;
  ClearFullRows();
  // Effect 6: 400 Hz, then 800 Hz.
  ASSERT_EQ(recorder.tones.size(), 2u);
  EXPECT_EQ(recorder.tones[0].frequency, 400);
  EXPECT_EQ(recorder.tones[1].frequency, 800);
  EXPECT_EQ(Game.Lines, 0);
  EXPECT_EQ(Game.Score, 55);
  EXPECT_EQ(GameOptions.StepDelay, 0.5f);
  EXPECT_EQ(PlayfieldCell(2, 21), 1);
}

TEST(Rows, StepDelayShrinksByTheSinglePrecisionFactorPerRow) {
  struct Case {
    float start;
    int rows;
  };
  const Case cases[] = {{0.5f, 1}, {0.5f, 3}, {1.0f, 2}, {0.25f, 1}, {0.0f, 4}};
  for (const Case& c : cases) {
    ResetGame();
    GameOptions.StepDelay = c.start;
    for (int i = 0; i < c.rows; ++i) {
      FillRow(21);
      ClearFullRows();
    }
    EXPECT_EQ(GameOptions.StepDelay, AfterRows(c.start, c.rows)) << c.start << " " << c.rows;
  }
  EXPECT_EQ(AfterRows(0.0f, 10), 0.0f);  // Fastest stays 0
}

TEST(Rows, RowOneIsEmptiedWhenTheRowsDrop) {
  ResetGame();
  SetPlayfieldCell(6, 1, 1);
  SetPlayfieldCell(6, 2, 1);
  SetPlayfieldCell(11, 1, 1);
  FillRow(21);
  ClearFullRows();
  // Each square moved one row down and none was doubled.
  for (int x = 2; x <= 19; ++x) EXPECT_EQ(PlayfieldCell(x, 1), 0) << x;
  EXPECT_EQ(PlayfieldCell(6, 2), 1);
  EXPECT_EQ(PlayfieldCell(6, 3), 1);
  EXPECT_EQ(PlayfieldCell(11, 2), 1);
  int squares = 0;
  for (int y = 1; y <= 21; ++y)
    for (int x = 2; x <= 19; ++x) squares += PlayfieldCell(x, y) == 1;
  EXPECT_EQ(squares, 3);
}

TEST(Rows, FullTopRowGoesToo) {
  ResetGame();
  FillRow(1);
  ClearFullRows();
  EXPECT_EQ(Game.Lines, 1);
  for (int y = 1; y <= 21; ++y)
    for (int x = 2; x <= 19; ++x) EXPECT_EQ(PlayfieldCell(x, y), 0);
}
