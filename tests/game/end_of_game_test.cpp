// The end of a game: the overlap check, the message, the final score with
// its four bonuses, and the panel.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/end_of_game.h"
#include "game/line_clearing.h"
#include "game/options.h"
#include "game/piece.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "game_fixture.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "support/recording_backend.h"

namespace {

struct Speed {
  float delay, factor;
};
constexpr Speed Slow{1.0f, -0.47f}, Normal{0.5f, 0.004f}, Quick{0.25f, 0.21f}, Fastest{0.0f, 0.29f};

// StepDelay after `lines` rows, as the rows leave it.
float DelayAfter(Speed speed, int lines) {
  float delay = speed.delay;
  for (int i = 0; i < lines; ++i) delay = static_cast<float>(static_cast<long double>(delay) * StepDelayFactor);
  return delay;
}

}  // namespace

TEST(FinalScore, WorkedFigures) {
  struct Case {
    std::int32_t score;
    int lines, structure;
    Speed speed;
    int squares;
    float level;
    std::int32_t linesBonus, speedBonus, randomBonus, total;
  };
  const Case cases[] = {
      {500, 3, 2, Normal, 12, 24, 12, 2, 59, 597},
      {300, 1, 4, Quick, 0, 57, 276, 63, 0, 696},
      {200, 0, 1, Slow, 0, 4, 0, -94, 0, 110},
      {400, 2, 3, Fastest, 3, 38, 24, 116, 12, 590},
      {0, 0, 1, Slow, 0, 0, 0, 0, 0, 0},
      // The single-precision factors: 0.21f is just below 0.21, so 150 x it
      // is just under 31.5; 0.004f is just above, -0.47f just above -0.47.
      {150, 0, 1, Quick, 0, 3, 0, 31, 0, 184},
      {125, 0, 1, Normal, 0, 3, 0, 1, 0, 129},
      {50, 0, 1, Slow, 0, 1, 0, -23, 0, 28},
      // 4^Structure x Lines only from structure 4 on. After 10 rows Slow's
      // delay is 0.96^10 = 0.6648: 10 x 8 x 0.8352 = 66.8, 10 x 16 x 0.8352 = 133.6.
      {0, 10, 3, Slow, 0, 0, 66, 0, 0, 66},
      {0, 10, 4, Slow, 0, 0, 133 + 2560, 0, 0, 2693},
      // Multiples of 83 divide exactly.
      {83, 0, 6, Normal, 0, 64, 0, 0, 0, 147},
      // Negative scores (structures 4 to 6 can lower the score).
      {-100, 0, 4, Fastest, 60, -20, 0, -29, -59, -208},
  };
  for (const Case& c : cases) {
    const FinalScore f = WorkOutFinalScore(c.score, static_cast<std::int16_t>(c.lines),
                                           static_cast<std::int16_t>(c.structure), DelayAfter(c.speed, c.lines),
                                           c.speed.factor, static_cast<std::int16_t>(c.squares));
    const std::string what = "score " + std::to_string(c.score) + ", structure " + std::to_string(c.structure);
    EXPECT_EQ(f.score, c.score) << what;
    EXPECT_EQ(f.levelBonus, c.level) << what;
    EXPECT_EQ(f.linesBonus, c.linesBonus) << what;
    EXPECT_EQ(f.speedBonus, c.speedBonus) << what;
    EXPECT_EQ(f.randomBonus, c.randomBonus) << what;
    EXPECT_EQ(f.total, c.total) << what;
  }
}

TEST(FinalScore, NoRowsMeansNoLinesBonusAtAnySpeed) {
  for (Speed speed : {Slow, Normal, Quick, Fastest})
    for (int structure = 1; structure <= 6; ++structure)
      EXPECT_EQ(WorkOutFinalScore(1000, 0, static_cast<std::int16_t>(structure), speed.delay, speed.factor, 0).linesBonus, 0);
}

TEST(FinalScore, BigScoresWidenTheBonusesInsteadOfOverflowing) {
  // Beyond the 16-bit range the speed and random bonuses are whole 32-bit values.
  const FinalScore fast = WorkOutFinalScore(200000, 0, 1, 0.0f, 0.29f, 0);
  EXPECT_EQ(fast.speedBonus, 58000);
  const FinalScore slow = WorkOutFinalScore(100000, 0, 1, 1.0f, -0.47f, 60);
  EXPECT_EQ(slow.speedBonus, -47000);
  EXPECT_EQ(slow.randomBonus, 59406);
  EXPECT_EQ(slow.total, 100000 + 2409 - 47000 + 59406);
  // At the top of the 32-bit range the total stops there.
  const FinalScore top = WorkOutFinalScore(2147483647, 32767, 6, 0.0f, 0.29f, 60);
  EXPECT_EQ(top.total, 2147483647);
  EXPECT_EQ(top.linesBonus, 32767 * 64 * 3 / 2 + 4096 * 32767);
  const FinalScore bottom = WorkOutFinalScore(-2147483647 - 1, 0, 6, 1.0f, 0.29f, 60);
  EXPECT_EQ(bottom.total, -2147483647 - 1);
}

TEST(FinalScore, LongValuesReachFurtherLeft) {
  EXPECT_EQ(FieldLeft(210, 7), 210);
  EXPECT_EQ(FieldLeft(210, 4), 210);
  EXPECT_EQ(FieldLeft(210, 8), 204);
  EXPECT_EQ(FieldLeft(210, 11), 186);
}

TEST(GameOverCheck, FittingPieceChangesNothing) {
  ResetGame();
  RecordingBackend recorder;
  SoundOn = 1;
  Piece.CurrentShape = 9;
  Piece.PieceX = 8;
  Piece.PieceY = 1;
  SetPlayfieldCell(9, 3, 1);  // beside the bar in column 10
  Game.Score = 1234;
  const auto version = Page0Version();
  CheckGameOver();
  EXPECT_EQ(Game.GameOver, 0);
  EXPECT_EQ(Game.Score, 1234);
  EXPECT_EQ(Page0Version(), version);
  EXPECT_TRUE(recorder.tones.empty());
}

TEST(GameOverCheck, OverlapEndsTheGameWithMessageAndPanel) {
  // Only Enter ends the message; any key ends the panel.
  ResetGame("Esc Space Up Left x Enter Space");
  UseScoreFolder(1000000);  // the total enters no table
  RecordingBackend recorder;
  SoundOn = 1;
  Piece.CurrentShape = 9;
  Piece.PieceX = 8;
  Piece.PieceY = 1;
  SetPlayfieldCell(10, 5, 1);  // under the last square of the bar
  GameOptions.Structure = 2;
  GameOptions.StepDelay = DelayAfter(Normal, 3);
  GameOptions.SpeedBonusFactor = Normal.factor;
  GameOptions.RandomSquares = 12;
  Game.Score = 500;
  Game.Lines = 3;
  // When the message waits, the panel is not there yet; when the panel
  // waits, the values are on it.
  int pumps = 0;
  bool messageSeen = false, panelSeen = false;
  recorder.onPump = [&] {
    ++pumps;
    if (pumps == 1) {
      messageSeen = true;
      EXPECT_EQ(Game.GameOver, 1);
      EXPECT_EQ(Pixel(98, 82), 1);
      EXPECT_EQ(Pixel(99, 83), 9);
      EXPECT_EQ(Pixel(58, 62), 0);  // no panel yet
      int brown = 0;
      for (int y = 90; y < 106; ++y)
        for (int x = 100; x < 220; ++x) brown += Pixel(x, y) == 6;
      EXPECT_GT(brown, 100);
      EXPECT_EQ(Game.Score, 500);
    }
    if (pumps == 7) {
      panelSeen = true;
      EXPECT_EQ(Pixel(58, 62), 1);
      EXPECT_EQ(Pixel(59, 63), 9);
      EXPECT_EQ(Pixel(100, 122), 9);
      EXPECT_EQ(Game.Score, 597);
      // " 597" right-aligned in 7 characters: its last digit ends the field
      // at x 210 + 6 x 6 + 4.
      int red = 0;
      for (int y = 130; y < 136; ++y)
        for (int x = 228; x <= 250; ++x) red += Pixel(x, y) == 4;
      EXPECT_GT(red, 10);
      for (int y = 130; y < 136; ++y)
        for (int x = 210; x < 227; ++x) EXPECT_NE(Pixel(x, y), 4) << x << "," << y;
    }
  };
  CheckGameOver();
  EXPECT_TRUE(messageSeen);
  EXPECT_TRUE(panelSeen);
  EXPECT_EQ(Game.GameOver, 1);
  EXPECT_EQ(Game.Score, 597);
  // Effect 8 (1700 Hz falling by 125 to 200) first, effect 2 for Enter.
  ASSERT_GE(recorder.tones.size(), 15u);
  EXPECT_EQ(recorder.tones[0].frequency, 1700);
  EXPECT_EQ(recorder.tones[12].frequency, 200);
  EXPECT_EQ(recorder.tones[13].frequency, 400);
  EXPECT_EQ(recorder.tones[14].frequency, 300);
}
