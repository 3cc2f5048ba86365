// The shape file reader on any file that is not empty (an empty one ends
// the program by design): every cell is the digit its byte holds or 0,
// every weight the record's two bytes, least significant first, as a
// signed number, and the file itself is left as it was.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "game/shapes.h"

namespace {

std::int16_t ExpectedCell(const std::string& bytes, std::size_t offset) {
  if (offset >= bytes.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(bytes[offset]);
  return c >= '0' && c <= '9' ? static_cast<std::int16_t>(c - '0') : 0;
}

int ExpectedWeight(const std::string& bytes, std::size_t offset) {
  auto byte = [&](std::size_t at) -> int { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0; };
  const int value = byte(offset) + 256 * byte(offset + 1);
  return value >= 32768 ? value - 65536 : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::string path = SetUpFuzzing() + "STAKBLOK.SHP";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteBytes(path, bytes);
  KeyBackend backend;  // the reader waits for no key when the file has bytes
  backend.escapes = 0;
  StartPlatform(backend);
  for (Shape& shape : ShapeTable) shape = Shape{};
  ShapeTable[0].ShapeWeight = 12345;  // entry 0 is never written

  LoadShapes();

  FUZZ_REQUIRE(ShapeTable[0].ShapeWeight == 12345);
  for (int r = 1; r <= ShapeCount; ++r) {
    const std::size_t record = static_cast<std::size_t>(r - 1) * ShapeRecordSize;
    const Shape& shape = ShapeTable[r];
    for (int row = 0; row <= ShapeBoxSize; ++row)
      for (int column = 0; column <= ShapeBoxSize; ++column) {
        const std::int16_t cell = shape.ShapeCells[column][row];
        FUZZ_REQUIRE(cell >= 0 && cell <= 9, "shape " + std::to_string(r));
        const std::int16_t expected =
            row == 0 || column == 0 ? 0 : ExpectedCell(bytes, record + (row - 1) * ShapeBoxSize + (column - 1));
        FUZZ_REQUIRE(cell == expected, "shape " + std::to_string(r) + " column " + std::to_string(column) +
                                           " row " + std::to_string(row));
        FUZZ_REQUIRE(ShapeCell(r, column, row) == expected);
      }
    FUZZ_REQUIRE(shape.ShapeWeight == ExpectedWeight(bytes, record + 25), "shape " + std::to_string(r));
    FUZZ_REQUIRE(ShapeWeightOf(r) == shape.ShapeWeight);
  }
  FUZZ_REQUIRE(ReadBytes(path) == bytes, "the shape file was changed");
  return 0;
}
