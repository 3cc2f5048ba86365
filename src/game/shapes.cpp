#include "game/shapes.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "shell/working_dir.h"

Shape ShapeTable[ShapeCount + 1];

namespace {

constexpr const char* ShapeFileName = "STAKBLOK.SHP";

// The first 44 records; whatever follows is never read.
std::string ReadShapeBytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  bytes.resize(static_cast<std::size_t>(ShapeCount) * ShapeRecordSize);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

// The shape file is missing or empty. A missing file is not created to be
// deleted again; an empty one is removed, but only a plain empty file, never
// a directory or a link that happens to stand at that path.
[[noreturn]] void FailWithoutShapes(const std::string& path) {
  MarkStartupFailure();
  ConsoleWriteLine("Fatal Error: Couldn't find file STAKBLOK.SHP");
  while (PollKey().empty()) {
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (!error && std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, error) == 0 && !error)
    std::filesystem::remove(path, error);
  EndProgram();
}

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
    for (int k = 1; k <= ShapeBoxSize * ShapeBoxSize; ++k)
      shape.ShapeCells[(k - 1) % ShapeBoxSize + 1][(k - 1) / ShapeBoxSize + 1] = CellValue(byteAt(record + k - 1));
    // Little-endian on every machine.
    const unsigned weight = byteAt(record + 25) | (static_cast<unsigned>(byteAt(record + 26)) << 8);
    shape.ShapeWeight = weight >= 0x8000u ? static_cast<std::int16_t>(static_cast<int>(weight) - 0x10000)
                                          : static_cast<std::int16_t>(weight);
  }
}

void LoadShapes() {
  const std::string path = WorkingDir + ShapeFileName;
  const std::string bytes = ReadShapeBytes(path);
  if (bytes.empty()) FailWithoutShapes(path);
  ConsoleWrite("Loading StakBlok Shapes...");
  FillShapeTable(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ConsoleWriteLine("OK.");
}

int ShapeIndex(long double shape) {
  const long double whole = RoundHalfEven(shape);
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
  if (index != 0 && InBox(column, row)) ShapeTable[index].ShapeCells[column][row] = value;
}

std::int16_t ShapeWeightOf(long double shape) {
  const int index = ShapeIndex(shape);
  return index != 0 ? ShapeTable[index].ShapeWeight : 0;
}
