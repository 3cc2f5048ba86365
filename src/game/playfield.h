// The well: walls at columns 1 and 20, the floor at row 22, the settled
// squares between them, and an empty margin all round that the collision
// tests of a piece's box look into.
#pragma once

constexpr int PlayfieldLeft = -5, PlayfieldRight = 25;   // columns
constexpr int PlayfieldTop = -5, PlayfieldBottom = 27;   // rows
constexpr int LeftWall = 1, RightWall = 20, FloorRow = 22;
constexpr int CellSize = 8;  // pixels

// Cell (x, y) of the grid: 0 empty, 1 occupied. Outside the grid every cell
// reads 0 and a write does nothing, so no position can reach past it.
float PlayfieldCell(long double x, long double y);
void SetPlayfieldCell(long double x, long double y, float value);

// Empties the well, puts up walls and floor, then scatters
// GameOptions.RandomSquares single squares over rows 10 to 21.
void ResetPlayfield();

// Repaints every cell of columns 1 to 20 and rows 1 to 22 from the grid.
void DrawPlayfield();

// Pixel corners of grid cell (x, y): (8x + 22, 8y + 4) to (8x + 29, 8y + 11).
// Positions far off the screen are held at a distance instead of overflowing.
int CellLeft(long double x);
int CellTop(long double y);

// Paints grid cell (x, y) in `colour` with a frame in colour 8; colour 0
// clears it, frame and all.
void PaintCell(long double x, long double y, int colour);
