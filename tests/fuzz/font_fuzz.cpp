// The font reader on any file that is not empty (an empty one ends the
// program by design): glyph pixel k of character c is the digit that byte
// 30 (c - 1) + k holds, or 0 for any other byte and past the end of the
// file; code 0 and the unused index 0 stay blank; the file is kept.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "text/font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::string path = SetUpFuzzing() + "STAKBLOK.FNT";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteBytes(path, bytes);
  KeyBackend backend;
  backend.escapes = 0;
  StartPlatform(backend);
  std::memset(FontGlyphs, 0x55, sizeof FontGlyphs);  // whatever a previous font left

  LoadFont();

  for (int code = 0; code < 128; ++code)
    for (int column = 0; column <= 5; ++column)
      for (int row = 0; row <= 6; ++row) {
        int expected = 0;
        if (code >= 1 && column >= 1 && row >= 1) {
          const std::size_t offset = static_cast<std::size_t>(30 * (code - 1) + 5 * (row - 1) + (column - 1));
          const unsigned char c = offset < bytes.size() ? static_cast<unsigned char>(bytes[offset]) : '0';
          expected = c >= '0' && c <= '9' ? c - '0' : 0;
        }
        FUZZ_REQUIRE(FontGlyphs[code][column][row] == expected,
                     "code " + std::to_string(code) + " column " + std::to_string(column) + " row " +
                         std::to_string(row) + " holds " + std::to_string(FontGlyphs[code][column][row]));
      }
  FUZZ_REQUIRE(ReadBytes(path) == bytes, "the font file was changed");
  return 0;
}
