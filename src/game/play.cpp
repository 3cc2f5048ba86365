#include "game/play.h"

#include "game/arithmetic.h"
#include "game/next_shape.h"
#include "game/options.h"
#include "game/piece.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "scores/score_file.h"
#include "shell/quit/quit.h"
#include "sound/sound.h"
#include "text/number_text.h"
#include "text/text.h"

namespace {

constexpr int BestNameShown = 20;  // characters of the best name on the screen

void DrawGameScreen() {
  DrawText(13, 12, "StakBlok Version 1.1", 1, 1);
  DrawText(12, 12, "StakBlok Version 1.1", 4, 1);
  DrawText(195, 15, "Next Shape: no.", 1, 0);
  DrawText(250, 40, "Speed:", 1, 0);
  DrawText(250, 55, GameOptions.SpeedName, 3, 2);
  DrawText(195, 90, "Score:", 1, 0);
  DrawText(195, 110, "Lines:", 1, 0);
  DrawText(195, 140, "HighScore:", 1, 0);
  DrawText(255, 140, NumberText(std::int64_t{Game.BestScore}), 3, 0);
  DrawText(195, 155, Game.BestName.substr(0, BestNameShown), 1, 0);
}

void DrawCounters() {
  DrawText(285, 15, NumberText(Piece.NextShape) + "  ", 1, 2);
  DrawText(240, 90, NumberText(std::int64_t{Game.Score}), 3, 2);
  DrawText(240, 110, NumberText(std::int64_t{Game.Lines}), 3, 2);
}

// Down arrow: the piece falls until it lands. Returns true when the game
// ended on the way (no drop bonus then).
bool DropPiece() {
  int steps = 0;
  do {
    StepDown();
    if (Game.GameOver != 0) return true;
    ++steps;
  } while (Piece.Landed != 1);
  Game.Score = ScoreAfterDrop(Game.Score, ShapeWeightOf(Piece.LandedShape), steps);
  return false;
}

}  // namespace

std::int32_t ScoreAfterDrop(std::int32_t score, std::int16_t weight, int steps) {
  const long double v1 = Wrap16(static_cast<std::int32_t>(weight) - 1);
  score = AddToScore(score, v1 * v1);
  const std::int16_t share = RoundToInt16(static_cast<long double>(weight) * steps / 6);
  return AddToScore(score, 2 * static_cast<long double>(share));
}

// StepDelay 0 (Fastest) would let the piece fall as fast as the machine can
// draw; at least one tick per step makes it 18.2 rows a second everywhere.
// The clock never falls back at midnight, so a plain difference serves.
bool StepWaitIsOver(float stepStart, float now, float stepDelay) {
  return now >= static_cast<long double>(stepStart) + stepDelay && now > stepStart;
}

void PlayGame() {
  ChooseOptions();
  ClearScreen();
  ResetPlayfield();
  DrawPlayfield();
  const ScoreRecord best = ReadScoreRecord(10 * GameOptions.Structure + 1);
  Game.BestName = best.name;
  Game.BestScore = best.score;
  DrawGameScreen();
  Game.Score = 0;
  Game.Lines = 0;
  Game.GameOver = 0;
  ChooseNextShape();
  ChooseNextShape();
  DrawNextShape();
  PutPieceAtStart();

  for (;;) {
    DrawCounters();
    const float stepStart = ClockSeconds();
    for (;;) {
      const std::string key = PollKey();
      if (key == KeyUp) {
        PlaySoundEffect(5);
        RotatePiece();
      } else if (key == KeyDown) {
        if (DropPiece()) return;
      } else if (key == KeyLeft) {
        PlaySoundEffect(5);
        MoveLeft();
      } else if (key == KeyRight) {
        PlaySoundEffect(5);
        MoveRight();
      } else if (key == KeyEscape) {
        ConfirmQuit();
      }
      if (StepWaitIsOver(stepStart, ClockSeconds(), GameOptions.StepDelay)) break;
    }
    StepDown();
    if (Game.GameOver != 0) return;
  }
}
