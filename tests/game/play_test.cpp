// Game play: the drop bonus, the play loop's wait, and whole games played
// in-process with key scripts.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/options.h"
#include "game/piece.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "game_fixture.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "support/in_process.h"
#include "support/recording_backend.h"

namespace {

constexpr float Tick = static_cast<float>(1 / TicksPerSecond);

int CountColour(int x1, int y1, int x2, int y2, int colour) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += Pixel(x, y) == colour;
  return n;
}

}  // namespace

TEST(DropBonus, WorkedFigures) {
  struct Case {
    int weight, steps;
    std::int64_t bonus;
  };
  const Case cases[] = {
      {3, 1, 4},        // (3 - 1)^2 + 2 x round(0.5) = 4 + 0
      {3, 9, 12},       // 4 + 2 x round(4.5) = 4 + 8
      {3, 17, 20},      // 4 + 2 x round(8.5) = 4 + 16
      {3, 13, 16},      // 4 + 2 x round(6.5)
      {3, 5, 8},        // 4 + 2 x round(2.5)
      {1, 20, 6},       // 0 + 2 x round(3.33)
      {9, 20, 124},     // 64 + 2 x 30
      {0, 10, 1},       // 1 + 2 x round(0)
      {-3, 4, 12},      // 16 + 2 x round(-2)
      // v - 1 in 16 bits: -32768 - 1 wraps to 32767; the share is held at
      // the 16-bit limit.
      {-32768, 6, 1073676289LL + 2 * -32768},
      {32767, 100, 32766LL * 32766 + 2 * 32767},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScoreAfterDrop(0, static_cast<std::int16_t>(c.weight), c.steps), c.bonus)
        << "weight " << c.weight << ", " << c.steps << " steps";
  EXPECT_EQ(ScoreAfterDrop(2147483000, 32767, 1), 2147483647);
}

TEST(StepWait, EndsAfterTheDelayAndNeverBeforeTheClockMovesOn) {
  struct Case {
    float start, now, delay;
    bool over;
  };
  const float t = 1000 * Tick;
  const Case cases[] = {
      {t, t, 0, false},               // Fastest: not in the same tick
      {t, t + Tick, 0, true},         // one tick later
      {t, t + 9 * Tick, 0.5f, false}, // Normal: 9 ticks are 0.4945 s
      {t, t + 10 * Tick, 0.5f, true},
      {t, t + 18 * Tick, 1.0f, false},
      {t, t + 19 * Tick, 1.0f, true},
      {t, t + 5 * Tick, 0.25f, true},
      // Past midnight the clock counts on, so the difference holds.
      {86399.9f, 86400.1f, 0.1f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StepWaitIsOver(c.start, c.now, c.delay), c.over) << c.now - c.start << " after, delay " << c.delay;
}

// A whole game with every piece the vertical bar of four (shape 9, weight
// 3) dropped five times into column 10: 17, 13, 9 and 5 steps, and the fifth
// ends the game at once, the next piece having no room.
TEST(Game, DroppedBarsEndTheGameWithTheScoreWorkedOutByHand) {
  ResetGame("Enter Enter Enter Down Down Down Down Down Enter x", "9");
  UseScoreFolder(1000000, "ABCDEFGHIJKLMNOPQRSTUVWX");
  RecordingBackend recorder;
  int pumps = 0;
  recorder.onPump = [&] {
    ++pumps;
    if (pumps == 4) {  // the play loop's first poll: the game screen
      EXPECT_EQ(Piece.CurrentShape, 9);
      EXPECT_EQ(Piece.NextShape, 9);
      EXPECT_GT(CountColour(12, 12, 16, 160, 4), 100);  // the stacked title
      EXPECT_GT(CountColour(13, 12, 17, 160, 1), 50);   // its shadow
      EXPECT_EQ(Pixel(195, 25), 8);                     // preview box
      EXPECT_EQ(Pixel(8 * 10 + 22 + 3, 8 * 2 + 4 + 3), 2);  // the piece, rows 2 to 5
      EXPECT_EQ(Pixel(8 * 10 + 22 + 3, 8 * 1 + 4 + 3), 0);
      EXPECT_GT(CountColour(285, 15, 320, 20, 1), 5);   // " 9" after "Next Shape: no."
      EXPECT_GT(CountColour(250, 55, 290, 60, 3), 20);  // "Normal"
      EXPECT_GT(CountColour(255, 140, 300, 145, 3), 20);  // best score " 1000000"
      // The best name, cut to 20 characters: the 20th ends at x 314.
      EXPECT_GT(CountColour(309, 155, 313, 160, 1), 3);
      EXPECT_EQ(CountColour(315, 155, 319, 160, 1), 0);
    }
    if (pumps == 9) {  // the game-over message
      EXPECT_EQ(Game.GameOver, 1);
      EXPECT_EQ(Game.Score, 5 * 27 + 20 + 16 + 12 + 8);
      for (int y = 2; y <= 21; ++y) EXPECT_EQ(PlayfieldCell(10, y), 1) << y;
      EXPECT_EQ(PlayfieldCell(10, 1), 0);
    }
  };
  PlayGame();
  EXPECT_EQ(pumps, 10);
  EXPECT_EQ(Game.GameOver, 1);
  // 191 + floor(191 x 8 / 83) + 0 + round(191 x 0.004) + 0 = 191 + 18 + 1.
  EXPECT_EQ(Game.Score, 210);
  EXPECT_EQ(Game.Lines, 0);
  EXPECT_EQ(Game.BestScore, 1000000);
  EXPECT_EQ(Game.BestName, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

// Fastest (a step delay of 0) still takes one clock tick per row. Bars left
// to fall on their own stack up in five pieces: 17 + 13 + 9 + 5 + 1 steps.
TEST(Game, FastestFallsOneRowPerClockTick) {
  ResetGame("Enter Down Down Enter Enter wait 10 Enter x", "9");
  UseScoreFolder(1000000);
  RecordingBackend recorder;
  struct Change {
    long double tick;
    float pieceY;
    std::int16_t gameOver;
  };
  std::vector<Change> changes;
  recorder.onIdle = [&] {
    if (changes.empty() || changes.back().pieceY != Piece.PieceY || changes.back().gameOver != Game.GameOver)
      changes.push_back({std::floor(InProcessElapsed() * TicksPerSecond + 1e-9L), Piece.PieceY, Game.GameOver});
  };
  PlayGame();
  EXPECT_EQ(GameOptions.StepDelay, 0.0f);
  EXPECT_EQ(Game.Score, 135 + 13 + 39);
  ASSERT_FALSE(changes.empty());
  ASSERT_EQ(changes.back().gameOver, 1);
  // Every change of row came one tick after the one before: a fall, or a
  // landing that put the next piece at the top.
  for (std::size_t i = 1; i + 1 < changes.size(); ++i) {
    EXPECT_EQ(changes[i].tick - changes[i - 1].tick, 1) << "change " << i << " to row " << changes[i].pieceY;
    const bool fell = changes[i].pieceY == changes[i - 1].pieceY + 1;
    const bool landed = changes[i].pieceY == 1;
    EXPECT_TRUE(fell || landed) << i;
  }
  // The game ended 45 steps after it began.
  EXPECT_EQ(changes.back().tick - changes.front().tick, 45);
}

TEST(Game, KeysDuringPlayDoNotRestartTheWait) {
  // Normal: 10 ticks a row. Left, Right, four turns, other keys and a
  // declined quit meanwhile.
  ResetGame("Enter Enter Enter wait 0.1 Left wait 0.1 Right wait 0.1 Up Up Up Up wait 0.1 a wait 0.1 Esc N wait 0.1 Space wait 0.2 x "
            "Down Down Down Down Down Enter x",
            "9");
  UseScoreFolder(1000000);
  RecordingBackend recorder;
  SoundOn = 1;
  std::vector<long double> ticks;  // of the first poll of play, then of each change of row
  float lastY = 0;
  recorder.onIdle = [&] {
    if (Piece.PieceY != lastY && Game.GameOver == 0) {
      ticks.push_back(std::floor(InProcessElapsed() * TicksPerSecond + 1e-9L));
      lastY = Piece.PieceY;
    }
  };
  PlayGame();
  ASSERT_GE(ticks.size(), 2u);
  // The first row fell 10 ticks after play began, keys or no keys.
  EXPECT_EQ(ticks[1] - ticks[0], 10);
  // Effect 5 (800 Hz) for Left, Right and each Up, before the move is
  // tried; none for the other keys.
  int clicks = 0;
  for (const RecordedTone& tone : recorder.tones) clicks += tone.frequency == 800 && tone.seconds < 0.01L;
  EXPECT_EQ(clicks, 6);
  EXPECT_EQ(Game.GameOver, 1);
}
