#include "text/font.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/start_failure.h"
#include "shared/data_file.h"

std::int16_t FontGlyphs[128][6][7] = {};

namespace {

constexpr int GlyphCount = 127;
constexpr int RecordBytes = 30;
constexpr int Columns = 5;
const char* const FontFileName = "STAKBLOK.FNT";

// The digit's value; any other character is background.
std::int16_t PixelValue(char byte) {
  return byte >= '0' && byte <= '9' ? static_cast<std::int16_t>(byte - '0') : 0;
}

}  // namespace

void LoadFont() {
  const std::string path = DataFilePath(FontFileName);
  // At most the 127 records; anything after them is never used.
  const DataFileBytes file = ReadDataFile(path, GlyphCount * RecordBytes);
  if (file.state != DataFileState::Ready) FailStartUp("Fatal Error: Couldn't find file STAKBLOK.FNT", path, file.state);

  ConsoleWrite("Loading Font...");
  std::memset(FontGlyphs, 0, sizeof FontGlyphs);
  for (int code = 1; code <= GlyphCount; ++code) {
    int column = 0, row = 1;
    for (int k = 1; k <= RecordBytes; ++k) {
      if (column == Columns) {
        column = 0;
        ++row;
      }
      ++column;
      // Records beyond the end of a short file read as blank glyphs.
      const std::size_t offset = static_cast<std::size_t>(RecordBytes * (code - 1) + (k - 1));
      const char byte = offset < file.bytes.size() ? file.bytes[offset] : '0';
      FontGlyphs[code][column][row] = PixelValue(byte);
    }
  }
  ConsoleWriteLine("OK.");
}
