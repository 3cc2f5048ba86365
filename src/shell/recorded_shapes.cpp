/*
 * Keeps one copy of the shape table as loaded and measures later tables against it: which shapes
 * have turned since, what table a recorded game starts from, and whether a recording's shapes fit.
 * KeepLoadedShapes must run before the rest, and comparisons look at cells only, not weights.
 */
#include "shell/recorded_shapes.h"

#include <algorithm>

namespace {

// The shapes as loaded from their file, before any game turned them.
struct LoadedShapes {
  bool taken = false;
  Shape table[ShapeCount + 1];
};
LoadedShapes loaded;

}  // namespace

void KeepLoadedShapes() {
  // A later call may come after games have turned shapes, so it must not overwrite the copy.
  if (loaded.taken) return;
  std::copy(std::begin(ShapeTable), std::end(ShapeTable), std::begin(loaded.table));
  loaded.taken = true;
}

std::string CellsOf(const Shape& shape) {
  std::string cells;
  for (int row = 1; row <= ShapeBoxSize; ++row)
    for (int column = 1; column <= ShapeBoxSize; ++column) cells += static_cast<char>(shape.ShapeCells[column][row]);
  return cells;
}

std::vector<ChangedShape> ChangedSinceLoading() {
  std::vector<ChangedShape> changed;
  for (int r = 1; r <= ShapeCount; ++r)
    if (CellsOf(ShapeTable[r]) != CellsOf(loaded.table[r])) changed.push_back({static_cast<std::uint8_t>(r), CellsOf(ShapeTable[r])});
  return changed;
}

// The shape table a game begins with: the loaded one with its changed
// shapes put in.
void StartingTable(const std::vector<ChangedShape>& changed, Shape* table) {
  std::copy(std::begin(loaded.table), std::end(loaded.table), table);
  // Reverses the row by row order of CellsOf: in a box of 5, k = 7 lands in column 3, row 2.
  // Numbers index the table directly, so ChangedShapesFault must pass first.
  for (const ChangedShape& shape : changed)
    for (std::size_t k = 0; k < shape.cells.size() && k < ReplayShapeCells; ++k)
      table[shape.shape].ShapeCells[k % ShapeBoxSize + 1][k / ShapeBoxSize + 1] = static_cast<std::int16_t>(shape.cells[k]);
}

namespace {

// A quarter turn of a shape's cells, as turning a piece makes it.
Shape Turned(const Shape& shape) {
  Shape turned = shape;
  for (int a = 1; a <= ShapeBoxSize; ++a)
    for (int b = 1; b <= ShapeBoxSize; ++b) turned.ShapeCells[a][b] = shape.ShapeCells[ShapeBoxSize + 1 - b][a];
  return turned;
}

}  // namespace

std::string ChangedShapesFault(const ReplayGame& game) {
  bool seen[ShapeCount + 1] = {};
  for (const ChangedShape& changed : game.changedShapes) {
    const int r = changed.shape;
    if (r < 1 || r > ShapeCount) return "shape " + std::to_string(r) + " does not exist";
    if (seen[r]) return "shape " + std::to_string(r) + " is changed twice";
    seen[r] = true;
    Shape turned = loaded.table[r];
    bool isTurn = false;
    // A fourth turn would restore the loaded shape, so three cover every change; an unturned shape
    // passes only if a turn leaves it looking the same.
    for (int turns = 1; turns <= 3 && !isTurn; ++turns) {
      turned = Turned(turned);
      isTurn = CellsOf(turned) == changed.cells;
    }
    if (!isTurn) return "shape " + std::to_string(r) + " is no turn of that shape in the shape file";
  }
  return "";
}

std::uint32_t LoadedShapesHash() {
  std::string bytes;
  for (int r = 1; r <= ShapeCount; ++r) {
    bytes += CellsOf(loaded.table[r]);
    const auto weight = static_cast<std::uint16_t>(loaded.table[r].ShapeWeight);
    // Low byte first on any machine: a weight of 300 adds 44, then 1.
    bytes += static_cast<char>(weight & 0xFF);
    bytes += static_cast<char>(weight >> 8);
  }
  return Fnv1a(bytes);
}

