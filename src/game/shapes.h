// The 44 shapes, read once from STAKBLOK.SHP. Turning a piece rewrites its
// shape's cells here, so a shape keeps its last orientation.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ShapeCount = 44;
constexpr int ShapeBoxSize = 5;       // a shape is a 5 x 5 box of cells
constexpr int ShapeRecordSize = 27;   // 25 cell characters and a 16-bit weight

struct Shape {
  std::int16_t ShapeCells[6][6] = {};  // [column 1..5][row 1..5]; index 0 unused
  std::int16_t ShapeWeight = 0;
};

extern Shape ShapeTable[ShapeCount + 1];  // entries 1..44; entry 0 unused

void LoadShapes();

// The table entry of a shape number held as a real: the nearest whole
// number, a half to the even neighbour; 0 for anything outside 1..44.
int ShapeIndex(long double shape);

// Entry access by shape number. A number outside 1..44, or a column or row
// outside 1..5, reads as an empty cell of weight 0 and is never written.
std::int16_t ShapeCell(long double shape, int column, int row);
void SetShapeCell(long double shape, int column, int row, std::int16_t value);
std::int16_t ShapeWeightOf(long double shape);

// Fills the table from the bytes of a shape file (used by LoadShapes; tests
// feed it directly). Bytes missing at the end of a short file read as 0, so
// a missing record is an empty shape of weight 0.
void FillShapeTable(const unsigned char* bytes, std::size_t size);
