#include "game/playfield.h"

#include <cmath>

#include "game/options.h"
#include "platform/platform.h"

namespace {

constexpr int Columns = PlayfieldRight - PlayfieldLeft + 1;
constexpr int Rows = PlayfieldBottom - PlayfieldTop + 1;

struct PlayfieldState {
  float cells[Columns][Rows] = {};
};
PlayfieldState playfield;

// The grid index of a position; false when it lies outside the grid (or is
// no whole number, which no piece position ever is).
bool GridIndex(long double x, long double y, int& column, int& row) {
  if (!(x >= PlayfieldLeft && x <= PlayfieldRight && y >= PlayfieldTop && y <= PlayfieldBottom)) return false;
  if (x != std::floor(x) || y != std::floor(y)) return false;
  column = static_cast<int>(x) - PlayfieldLeft;
  row = static_cast<int>(y) - PlayfieldTop;
  return true;
}

// Far enough off the screen to be clipped, near enough to add to safely.
int OffScreenClamp(long double pixel) {
  if (!(pixel > -10000)) return -10000;
  if (pixel > 10000) return 10000;
  return static_cast<int>(pixel);
}

}  // namespace

float PlayfieldCell(long double x, long double y) {
  int column = 0, row = 0;
  return GridIndex(x, y, column, row) ? playfield.cells[column][row] : 0.0f;
}

void SetPlayfieldCell(long double x, long double y, float value) {
  int column = 0, row = 0;
  if (GridIndex(x, y, column, row)) playfield.cells[column][row] = value;
}

int CellLeft(long double x) { return OffScreenClamp(CellSize * x + 22); }
int CellTop(long double y) { return OffScreenClamp(CellSize * y + 4); }

void ResetPlayfield() {
  for (int y = 1; y <= FloorRow; ++y) {
    for (int x = LeftWall; x <= RightWall; ++x) {
      SetPlayfieldCell(x, y, 0);
      if (x == LeftWall || x == RightWall) SetPlayfieldCell(x, y, 1);
      if (y == FloorRow) SetPlayfieldCell(x, y, 1);
    }
  }
  // At most 60 squares go into the 216 cells of columns 2 to 19 and rows 10
  // to 21, so a free cell is always found; a column-1 draw hits the wall and
  // is drawn again. More than 216 could never all be placed.
  constexpr int FreeCells = 18 * 12;
  const int count = GameOptions.RandomSquares < FreeCells ? GameOptions.RandomSquares : FreeCells;
  for (int n = 0; n < count; ++n) {
    for (;;) {
      const int x = RandomWhole(19, 1);
      const int y = RandomWhole(12, 10);
      if (PlayfieldCell(x, y) == 0) {
        SetPlayfieldCell(x, y, 1);
        break;
      }
    }
  }
}

void DrawPlayfield() {
  for (int y = 1; y <= FloorRow; ++y)
    for (int x = LeftWall; x <= RightWall; ++x) PaintCell(x, y, PlayfieldCell(x, y) == 1 ? 6 : 0);
}

void PaintCell(long double x, long double y, int colour) {
  const int left = CellLeft(x), top = CellTop(y);
  FillBox(left, top, left + CellSize - 1, top + CellSize - 1, colour);
  if (colour != 0) DrawBox(left, top, left + CellSize - 1, top + CellSize - 1, 8);
}
