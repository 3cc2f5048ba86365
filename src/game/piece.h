// The falling piece: drawn, shifted, turned and let down one row at a time,
// and settled into the well when it can fall no further.
#pragma once

#include <cstdint>

#include "game/shapes.h"

struct PieceValues {
  float CurrentShape = 0;         // shape number of the falling piece
  float NextShape = 0;            // shape number shown in the preview
  std::int16_t LandedShape = 0;   // the shape that has just landed
  float PieceX = 0;               // grid column of the box's column 1
  float PieceY = 0;               // grid row of the box's row 1
  std::int16_t Landed = 0;        // 1 when the last StepDown settled the piece
};

extern PieceValues Piece;

constexpr float StartX = 8, StartY = 1;

// The last row of the grid. A box whose top row is below it has left the
// grid: a piece without a square would fall for ever, so it lands there.
constexpr float LastBoxRow = 27;

// Draws the squares of CurrentShape with the box at (x, y); colour 0 erases.
void DrawPiece(float x, float y, int colour);
// The piece's box to (StartX, StartY), drawn there.
void PutPieceAtStart();
void MoveLeft();
void MoveRight();
// A quarter turn counter-clockwise on the screen about box cell (3, 3).
void RotatePiece();
// Falls one row, or settles the piece, scores it and brings in the next.
void StepDown();

// Whether a cell value of a shape and a grid cell collide: their whole
// values have a common bit.
bool CellsBlock(std::int16_t shapeCell, float playfieldCell);

// The cells of a shape's 5 x 5 box, [column][row] from 1.
struct ShapeBox {
  std::int16_t cells[ShapeBoxSize + 1][ShapeBoxSize + 1] = {};
};
ShapeBox BoxOf(float shape);
// Whether a box with its cell (1, 1) at grid (x, y) meets anything in the
// well (CellsBlock, cell by cell).
bool BoxBlocked(const ShapeBox& box, long double x, long double y);

// The score after a landing with a shape of weight w: (w + 2)^2 + 2, with
// w + 2 formed in 16 bits.
std::int32_t ScoreAfterLanding(std::int32_t score, std::int16_t weight);
