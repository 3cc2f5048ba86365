#include "game/line_clearing.h"

#include "game/arithmetic.h"
#include "game/options.h"
#include "game/piece.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "sound/sound.h"

namespace {

constexpr int FirstInsideColumn = LeftWall + 1, LastInsideColumn = RightWall - 1;
constexpr int LastInsideRow = FloorRow - 1;

bool RowIsFull(int y) {
  for (int x = FirstInsideColumn; x <= LastInsideColumn; ++x)
    if (PlayfieldCell(x, y) == 0) return false;
  return true;
}

// Rows above y move down by one. Row 1 is emptied behind them: were it kept,
// a square lying in it would now stand both in row 1 and in row 2.
void RemoveRow(int y) {
  for (int r = y; r >= 2; --r)
    for (int x = FirstInsideColumn; x <= LastInsideColumn; ++x) SetPlayfieldCell(x, r, PlayfieldCell(x, r - 1));
  for (int x = FirstInsideColumn; x <= LastInsideColumn; ++x) SetPlayfieldCell(x, 1, 0);
}

}  // namespace

std::int32_t ScoreAfterRows(std::int32_t score, int rows, std::int16_t weight, std::int16_t structure) {
  const long double n = rows, w = weight;
  score = AddToScore(score, (n - 1) * (n - 1) * 300);
  score = AddToScore(score, w * w * w * w * n);
  if (structure >= 4) {
    // Faithful to its 16-bit origin: 500 x w - 1000 wraps for weights that
    // leave the 16-bit range, rather than growing.
    const std::int16_t extra = Wrap16(500 * static_cast<std::int64_t>(weight) - 1000);
    score = AddToScore(score, extra);
  }
  return score;
}

void ClearFullRows() {
  int cleared = 0;
  for (int y = 1; y <= LastInsideRow; ++y) {
    if (!RowIsFull(y)) continue;
    Game.Lines = Increment16(Game.Lines);
    GameOptions.StepDelay =
        static_cast<float>(static_cast<long double>(GameOptions.StepDelay) * static_cast<long double>(StepDelayFactor));
    ++cleared;
    RemoveRow(y);
  }
  if (cleared != 0) {
    Game.Score = ScoreAfterRows(Game.Score, cleared, ShapeWeightOf(Piece.CurrentShape), GameOptions.Structure);
    PlaySoundEffect(7);
  } else {
    PlaySoundEffect(6);
  }
}
