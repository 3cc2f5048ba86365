/*
 * Moves the falling piece and carries out a landing. A move first tests the target against the
 * grid, then erases the piece, changes it and draws it again. The piece is not in the grid while
 * it falls, so it cannot collide with itself; StepDown writes it there on landing, then scores,
 * clears rows and brings in the next piece. The state is shared through Piece, Game and the
 * playfield.
 */
#include "game/piece.h"

#include <cstring>
#include <string_view>

#include "game/arithmetic.h"
#include "game/end_of_game.h"
#include "game/line_clearing.h"
#include "game/next_shape.h"
#include "game/play.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "platform/replay.h"
#include "text/number_text.h"
#include "text/text.h"

PieceValues Piece;

namespace {

// Does the piece's box, shifted by (dx, dy), meet anything in the well?
bool BlockedAt(int dx, int dy) {
  return BoxBlocked(BoxOf(Piece.CurrentShape), static_cast<long double>(Piece.PieceX) + dx,
                    static_cast<long double>(Piece.PieceY) + dy);
}

void Shift(int dx) {
  if (BlockedAt(dx, 0)) return;
  // Erasing must come before PieceX changes, since DrawPiece paints only the position it is given.
  DrawPiece(Piece.PieceX, Piece.PieceY, 0);
  Piece.PieceX = static_cast<float>(static_cast<long double>(Piece.PieceX) + dx);
  DrawPiece(Piece.PieceX, Piece.PieceY, 2);
}

// What a recording checks after each landing: the well's squares, the rows
// cleared and the shapes in play, so that a game played back that goes
// another way is caught at the first piece where it does.
std::uint32_t LandingState() {
  std::uint32_t hash = Fnv1a({});
  const auto add = [&](std::uint32_t value) {
    // Splitting by shifts puts the low byte first on every machine, so the hash does not depend on
    // the byte order in memory.
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
    hash = Fnv1a(std::string_view(bytes, 4), hash);
  };
  const auto bits = [](float value) {
    // The raw bits keep a fractional shape number distinct; a plain conversion would make 3.5 and
    // 3 the same.
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
  };
  for (int y = PlayfieldTop; y <= PlayfieldBottom; ++y)
    for (int x = PlayfieldLeft; x <= PlayfieldRight; ++x) add(bits(PlayfieldCell(x, y)));
  add(static_cast<std::uint16_t>(Game.Lines));
  add(bits(Piece.CurrentShape));
  add(bits(Piece.NextShape));
  return hash;
}

}  // namespace

bool CellsBlock(std::int16_t shapeCell, float playfieldCell) {
  // The test is bitwise, not "both nonzero": against a settled square of 1, a shape cell of 3
  // collides (3 & 1 = 1) but one of 2 does not.
  return (shapeCell & RoundToInt16(playfieldCell)) != 0;
}

ShapeBox BoxOf(float shape) {
  ShapeBox box;
  for (int j = 1; j <= ShapeBoxSize; ++j)
    for (int i = 1; i <= ShapeBoxSize; ++i) box.cells[j][i] = ShapeCell(shape, j, i);
  return box;
}

bool BoxBlocked(const ShapeBox& box, long double x, long double y) {
  for (int j = 1; j <= ShapeBoxSize; ++j)
    for (int i = 1; i <= ShapeBoxSize; ++i)
      if (CellsBlock(box.cells[j][i], PlayfieldCell(x + j - 1, y + i - 1))) return true;
  return false;
}

std::int32_t ScoreAfterLanding(std::int32_t score, std::int16_t weight) {
  // Weight 5 adds 7 x 7 + 2 = 51. Weight 32766 wraps to -32768, whose square is still positive.
  const long double w2 = Wrap16(static_cast<std::int32_t>(weight) + 2);
  return AddToScore(score, w2 * w2 + 2);
}

void DrawPiece(float x, float y, int colour) {
  for (int i = 1; i <= ShapeBoxSize; ++i)
    for (int j = 1; j <= ShapeBoxSize; ++j)
      if (ShapeCell(Piece.CurrentShape, j, i) != 0)
        PaintCell(static_cast<long double>(x) + j - 1, static_cast<long double>(y) + i - 1, colour);
}

void MoveLeft() { Shift(-1); }
void MoveRight() { Shift(1); }

void PutPieceAtStart() {
  Piece.PieceX = StartX;
  Piece.PieceY = StartY;
  DrawPiece(StartX, StartY, 2);
}

void RotatePiece() {
  ShapeBox turned;
  // Column 6 - b, row a moves to column a, row b: the top right cell (5, 1) goes to (1, 1), and
  // (3, 3) stays. The result is built apart, because writing in place would overwrite cells not
  // yet read.
  for (int a = 1; a <= ShapeBoxSize; ++a)
    for (int b = 1; b <= ShapeBoxSize; ++b) turned.cells[a][b] = ShapeCell(Piece.CurrentShape, ShapeBoxSize + 1 - b, a);
  if (BoxBlocked(turned, Piece.PieceX, Piece.PieceY)) return;
  // The old squares are erased while the shape still has its old cells, which DrawPiece reads. The
  // turn is then stored in the shape's own cells, not in Piece.
  DrawPiece(Piece.PieceX, Piece.PieceY, 0);
  for (int a = 1; a <= ShapeBoxSize; ++a)
    for (int b = 1; b <= ShapeBoxSize; ++b) SetShapeCell(Piece.CurrentShape, a, b, turned.cells[a][b]);
  DrawPiece(Piece.PieceX, Piece.PieceY, 2);
}

void StepDown() {
  Piece.Landed = BlockedAt(0, 1) ? 1 : 0;
  // An empty box is never blocked: it still steps from row 27 to 28 and lands on the following
  // call.
  if (Piece.Landed == 0 && Piece.PieceY > LastBoxRow) Piece.Landed = 1;
  if (Piece.Landed == 0) {
    DrawPiece(Piece.PieceX, Piece.PieceY, 0);
    Piece.PieceY = static_cast<float>(static_cast<long double>(Piece.PieceY) + 1);
    DrawPiece(Piece.PieceX, Piece.PieceY, 2);
    return;
  }
  for (int j = 1; j <= ShapeBoxSize; ++j)
    for (int i = 1; i <= ShapeBoxSize; ++i)
      if (ShapeCell(Piece.CurrentShape, j, i) != 0)
        SetPlayfieldCell(static_cast<long double>(Piece.PieceX) + j - 1,
                         static_cast<long double>(Piece.PieceY) + i - 1, 1);
  // Both this and ClearFullRows take the weight from CurrentShape, so they must run before
  // ChooseNextShape replaces it.
  Game.Score = ScoreAfterLanding(Game.Score, ShapeWeightOf(Piece.CurrentShape));
  DrawText(240, 90, NumberText(std::int64_t{Game.Score}), 3, 2);
  ClearFullRows();
  // ClearFullRows changes only the grid, so the screen is repainted here, before the new piece is
  // drawn over it.
  DrawPlayfield();
  ChooseNextShape();
  PutPieceAtStart();
  CheckGameOver();
  if (Game.GameOver != 1) DrawNextShape();
  // After a game over the noted score includes the bonuses. DropPiece adds its drop bonus only
  // after StepDown returns, so that bonus first appears in the next landing's note.
  NoteLanding(Game.Score, LandingState());
}
