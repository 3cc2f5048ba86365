/*
 * Ends the game when a newly placed piece has no room, and turns the running score into the final
 * one. CheckGameOver runs the whole sequence and holds the program until keys are pressed, while
 * WorkOutFinalScore does the arithmetic from its arguments alone. Game.Score must still be without
 * bonuses when that calculation starts, and must hold the total before EnterHighScore is called.
 */
#include "game/end_of_game.h"

#include <cmath>
#include <string>

#include "game/options.h"
#include "game/piece.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "scores/high_score_entry.h"
#include "sound/sound.h"
#include "text/dialog.h"
#include "text/number_text.h"
#include "text/text.h"

namespace {

constexpr int FieldWidth = 7;
constexpr int CharacterAdvance = 6;  // 5 pixels of glyph and a gap
constexpr int LabelX = 70, ValueX = 210;
constexpr int ScoreColour = 4, BonusColour = 6;

void DrawValue(int y, std::int64_t value, int colour) {
  const std::string text = NumberTextRight(value, FieldWidth);
  DrawText(FieldLeft(ValueX, static_cast<int>(text.size())), y, text, colour, 0);
}

}  // namespace

// The field at x ends at x + 42. A text of 9 characters in the field at 210 starts at 210 - 6 x 2
// = 198, so it still ends at 252.
int FieldLeft(int x, int textLength) {
  return textLength > FieldWidth ? x - CharacterAdvance * (textLength - FieldWidth) : x;
}

FinalScore WorkOutFinalScore(std::int32_t score, std::int16_t lines, std::int16_t structure, float stepDelay,
                             float speedBonusFactor, std::int16_t randomSquares) {
  FinalScore f;
  f.score = score;
  const long double s = score, n = lines, level = structure;
  const long double twoToLevel = std::pow(2.0L, level);
  // The division first: for multiples of 83 the quotient is then exact.
  f.levelBonus = static_cast<float>(FloorToInt32(s * (twoToLevel / 83)));
  // stepDelay is the delay at the end of the game, already cut by ClearFullRows, so the factor
  // creeps towards 1.5. Ten lines from Normal in structure 3 leave about 0.332, and 10 x 8 x 1.168
  // gives 93.
  f.linesBonus = FloorToInt32(n * twoToLevel * (1.5L - static_cast<long double>(stepDelay)));
  if (structure >= 4) f.linesBonus = RoundToInt32(f.linesBonus + std::pow(4.0L, level) * n);
  // A negative factor makes this a deduction: Slow, at -0.47, takes 470 from a score of 1000.
  f.speedBonus = RoundToInt32(s * static_cast<long double>(speedBonusFactor));
  f.randomBonus = RoundToInt32(static_cast<long double>(randomSquares) / 101 * s);
  f.total = RoundToInt32(s + static_cast<long double>(f.levelBonus) + f.linesBonus + f.speedBonus + f.randomBonus);
  return f;
}

void CheckGameOver() {
  if (!BoxBlocked(BoxOf(Piece.CurrentShape), Piece.PieceX, Piece.PieceY)) return;

  PlaySoundEffect(8);
  // StepDown, DropPiece and PlayGame read this flag after the call to skip the preview and leave
  // the game.
  Game.GameOver = 1;
  DrawDialogBox(98, 82, 222, 112);
  DrawText(108, 90, "The Game Is Over!", 6, 0);
  DrawText(108, 100, "Press enter...", 6, 0);
  // Only Enter goes on.
  while (WaitForKey() != KeyEnter) {
  }

  PlaySoundEffect(2);
  DrawDialogBox(58, 62, 262, 142);
  DrawLine(59, 122, 261, 122, 9);
  DrawText(LabelX, 70, "Score", ScoreColour, 0);
  DrawText(LabelX, 80, "+ Level Bonus", BonusColour, 0);
  DrawText(LabelX, 90, "+ Lines Bonus", BonusColour, 0);
  DrawText(LabelX, 100, "+ Speed Bonus", BonusColour, 0);
  DrawText(LabelX, 110, "+ Random Shapes Bonus", BonusColour, 0);
  DrawText(LabelX, 130, "Total Score", ScoreColour, 0);

  const FinalScore f = WorkOutFinalScore(Game.Score, Game.Lines, GameOptions.Structure, GameOptions.StepDelay,
                                         GameOptions.SpeedBonusFactor, GameOptions.RandomSquares);
  DrawValue(70, f.score, ScoreColour);
  DrawValue(80, static_cast<std::int64_t>(f.levelBonus), BonusColour);
  DrawValue(90, f.linesBonus, BonusColour);
  DrawValue(100, f.speedBonus, BonusColour);
  DrawValue(110, f.randomBonus, BonusColour);
  Game.Score = f.total;
  DrawValue(130, Game.Score, ScoreColour);

  WaitForKey();
  EnterHighScore();
}
