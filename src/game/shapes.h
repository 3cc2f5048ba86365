// The 44 shapes, read once from STAKBLOK.SHP. Turning a piece rewrites its
// shape's cells here, so a shape keeps its last orientation.
#pragma once

#include <cstdint>

constexpr int ShapeCount = 44;

struct Shape {
  std::int16_t ShapeCells[6][6] = {};  // [column 1..5][row 1..5]; index 0 unused
  std::int16_t ShapeWeight = 0;
};

extern Shape ShapeTable[ShapeCount + 1];  // entries 1..44; entry 0 unused

void LoadShapes();
