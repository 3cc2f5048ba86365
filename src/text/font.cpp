#include "text/font.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "shell/working_dir.h"

std::int16_t FontGlyphs[128][6][7] = {};

namespace {

constexpr int GlyphCount = 127;
constexpr int RecordBytes = 30;
constexpr int Columns = 5;
const char* const FontFileName = "STAKBLOK.FNT";

// What came of reading the font file.
struct FontFile {
  bool readable = false;       // opened and read as a regular file
  bool emptyRegular = false;   // a regular file holding no bytes at all
  std::string bytes;           // at most the 127 records; anything after them is never used
};

FontFile ReadFontFile(const std::string& path) {
  FontFile file;
  // Non-blocking, so that a FIFO in the file's place cannot hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return file;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return file;
  }
  file.bytes.resize(GlyphCount * RecordBytes);
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    const ssize_t n = read(fd, file.bytes.data() + got, file.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      file.bytes.clear();
      return file;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  file.bytes.resize(got);
  file.readable = true;
  file.emptyRegular = got == 0;
  return file;
}

// The digit's value; any other character is background.
std::int16_t PixelValue(char byte) {
  return byte >= '0' && byte <= '9' ? static_cast<std::int16_t>(byte - '0') : 0;
}

[[noreturn]] void FailFont(const std::string& path, bool emptyRegular) {
  ConsoleWriteLine("Fatal Error: Couldn't find file STAKBLOK.FNT");
  MarkStartupFailure();
  // Only an empty regular file is removed: a missing file is never created
  // here, and anything else in its place is the user's. It goes before the
  // wait so that no way of ending the wait can leave it behind.
  struct stat info {};
  if (emptyRegular && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
    unlink(path.c_str());
  while (PollKey().empty()) {
  }
  EndProgram();
}

}  // namespace

void LoadFont() {
  const std::string path = WorkingDir + FontFileName;
  const FontFile file = ReadFontFile(path);
  if (!file.readable || file.bytes.empty()) FailFont(path, file.emptyRegular);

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
