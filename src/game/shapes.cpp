/*
 * Loads the shape records into one shared table and gives range-checked access to it. LoadShapes
 * reads the file and hands its bytes to FillShapeTable, which decodes each record into cells and a
 * weight. The accessors turn a real shape number into a table index through ShapeIndex, where 0
 * means no such shape. Until the table is filled, its entries start out as zeros.
 */
#include "game/shapes.h"

#include <string>

#include "platform/platform.h"
#include "platform/start_failure.h"
#include "shared/data_file.h"

Shape ShapeTable[ShapeCount + 1];

namespace {

constexpr const char* ShapeFileName = "STAKBLOK.SHP";

// A digit counts for its value, anything else for an empty cell.
std::int16_t CellValue(unsigned char character) {
  return character >= '0' && character <= '9' ? static_cast<std::int16_t>(character - '0') : 0;
}

}  // namespace

void FillShapeTable(const unsigned char* bytes, std::size_t size) {
  auto byteAt = [&](std::size_t offset) -> unsigned char { return offset < size ? bytes[offset] : 0; };
  for (int r = 1; r <= ShapeCount; ++r) {
    const std::size_t record = static_cast<std::size_t>(r - 1) * ShapeRecordSize;
    Shape& shape = ShapeTable[r];
    // The characters run along a row before going down: k = 7 lands in column 2, row 2.
    for (int k = 1; k <= ShapeBoxSize * ShapeBoxSize; ++k)
      shape.ShapeCells[(k - 1) % ShapeBoxSize + 1][(k - 1) / ShapeBoxSize + 1] = CellValue(byteAt(record + k - 1));
    // Little-endian on every machine.
    const unsigned weight = byteAt(record + 25) | (static_cast<unsigned>(byteAt(record + 26)) << 8);
    // Two's complement by hand: bytes FF FF give 65535, and 65535 - 65536 is -1.
    shape.ShapeWeight = weight >= 0x8000u ? static_cast<std::int16_t>(static_cast<int>(weight) - 0x10000)
                                          : static_cast<std::int16_t>(weight);
  }
}

void LoadShapes() {
  const std::string path = DataFilePath(ShapeFileName);
  // The first 44 records; whatever follows is never read.
  const DataFileBytes file = ReadDataFile(path, static_cast<std::size_t>(ShapeCount) * ShapeRecordSize);
  if (file.state != DataFileState::Ready) FailStartUp("Fatal Error: Couldn't find file STAKBLOK.SHP", path, file.state);
  ConsoleWrite("Loading StakBlok Shapes...");
  FillShapeTable(reinterpret_cast<const unsigned char*>(file.bytes.data()), file.bytes.size());
  ConsoleWriteLine("OK.");
}

int ShapeIndex(long double shape) {
  // Rounding comes before the range test, so 44.5 becomes 44 and is accepted, while 0.5 becomes 0
  // and is refused.
  const long double whole = RoundHalfEven(shape);
  // The test must precede the cast, since converting a value that int cannot hold is undefined.
  if (!(whole >= 1 && whole <= ShapeCount)) return 0;  // also NaN
  return static_cast<int>(whole);
}

namespace {
bool InBox(int column, int row) {
  return column >= 1 && column <= ShapeBoxSize && row >= 1 && row <= ShapeBoxSize;
}
}  // namespace

std::int16_t ShapeCell(long double shape, int column, int row) {
  const int index = ShapeIndex(shape);
  return index != 0 && InBox(column, row) ? ShapeTable[index].ShapeCells[column][row] : 0;
}

void SetShapeCell(long double shape, int column, int row, std::int16_t value) {
  const int index = ShapeIndex(shape);
  // Index 0 is refused here, so the unused entry 0 stays zero.
  if (index != 0 && InBox(column, row)) ShapeTable[index].ShapeCells[column][row] = value;
}

std::int16_t ShapeWeightOf(long double shape) {
  const int index = ShapeIndex(shape);
  return index != 0 ? ShapeTable[index].ShapeWeight : 0;
}
