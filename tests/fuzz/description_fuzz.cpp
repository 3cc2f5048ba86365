// The description viewer on any file, or a missing one, a directory or a
// FIFO in its place, paged through with keys the input chooses. Whenever
// the viewer waits for a key, page 0 must show the 15 records of the page
// it is on (blank-filled, blanks past the end of the file) or the missing
// file message; afterwards the screen and the F1 trap are as before, an
// empty file is gone and anything else at the path is left as it was.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "help/description.h"
#include "platform/backend.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "text/text.h"

namespace {

constexpr int RecordLength = 46;
constexpr int LinesPerPage = 15;

enum class Place { File, Missing, Directory, Fifo };

std::string Record(const std::string& bytes, std::int64_t n) {
  const std::uint64_t offset = static_cast<std::uint64_t>(n - 1) * RecordLength;
  std::string line = offset < bytes.size() ? bytes.substr(offset, RecordLength) : "";
  line.resize(RecordLength, ' ');
  return AsDrawn(line);
}

std::vector<std::uint8_t> Scene() {
  for (int i = 0; i < 16; ++i) FillBox(20 * i, 0, 20 * i + 19, ScreenHeight - 1, i);
  DrawText(3, 190, "F1 help", 15, 0);
  return {PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = SetUpFuzzing();
  const std::string path = folder + "STAKBLOK.DSC";
  FuzzedDataProvider input(data, size);
  const std::uint8_t placeByte = input.ConsumeIntegral<std::uint8_t>();
  const Place place = placeByte < 0xF0 ? Place::File
                      : placeByte < 0xF8 ? Place::Missing
                      : placeByte < 0xFC ? Place::Directory
                                         : Place::Fifo;
  static const std::string Choices[] = {KeyDown, KeyDown, KeyUp, "\r", "1", "2", "3", "4", "5", "6",
                                        "x",     KeyF1,   KeyDelete, "\x1b"};
  std::vector<std::string> keys(input.ConsumeIntegralInRange<std::size_t>(0, 12));
  for (std::string& key : keys) key = Choices[input.ConsumeIntegralInRange<std::size_t>(0, std::size(Choices) - 1)];
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  RemovePath(path);
  if (place == Place::File) WriteBytes(path, bytes);
  if (place == Place::Directory) FUZZ_REQUIRE(mkdir(path.c_str(), 0755) == 0);
  if (place == Place::Fifo) FUZZ_REQUIRE(mkfifo(path.c_str(), 0644) == 0);
  const bool readable = place == Place::File && !bytes.empty();

  KeyBackend backend;
  backend.keys = keys;
  StartPlatform(backend);
  UseCodeFont();
  SetKeyTrap(TrapKey::F1, [] { FuzzFail("the F1 trap ran inside the viewer", __FILE__, __LINE__); });
  KeyTrapOn(TrapKey::F1);
  const std::vector<std::uint8_t> before = Scene();

  // The page the viewer should be on, moved on by each key typed.
  std::int64_t page = 1;
  std::size_t typed = 0;
  backend.beforeKey = [&] {
    FUZZ_REQUIRE(!KeyTrapIsOn(TrapKey::F1));
    if (readable) {
      for (int j = 1; j <= LinesPerPage; ++j) {
        const std::string expected = Record(bytes, LinesPerPage * (page - 1) + j);
        const std::string shown = ReadDrawnText(20, 35 + 10 * j, RecordLength, j == 1 ? 4 : 1);
        FUZZ_REQUIRE(shown == expected, "page " + std::to_string(page) + " line " + std::to_string(j) + ": \"" +
                                            shown + "\" instead of \"" + expected + "\"");
      }
    } else {
      FUZZ_REQUIRE(ReadDrawnText(20, 50, 33, 4) == "ERROR! File missing: STAKBLOK.DSC");
      FUZZ_REQUIRE(typed == 0, "the missing file message waits for one key only");
    }
    const std::string key = typed < keys.size() ? keys[typed] : "\x1b";
    ++typed;
    if (key == KeyUp) page = page > 1 ? page - 1 : 1;
    else if (key == KeyDown || key == "\r") page = page + 1 == 6 ? 5 : page + 1;
    else if (key.size() == 1 && key[0] >= '1' && key[0] <= '6') page = key[0] - '0';
  };

  ShowDescription();

  FUZZ_REQUIRE(KeyTrapIsOn(TrapKey::F1));
  FUZZ_REQUIRE(std::vector<std::uint8_t>(PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight) == before,
               "the screen under the viewer was not put back");
  struct stat info = {};
  const bool there = lstat(path.c_str(), &info) == 0;
  switch (place) {
    case Place::File:
      if (bytes.empty()) FUZZ_REQUIRE(!there, "the empty description file was kept");
      else FUZZ_REQUIRE(there && ReadBytes(path) == bytes, "the description file was changed");
      break;
    case Place::Missing: FUZZ_REQUIRE(!there, "a missing description file was created"); break;
    case Place::Directory: FUZZ_REQUIRE(there && S_ISDIR(info.st_mode)); break;
    case Place::Fifo: FUZZ_REQUIRE(there && S_ISFIFO(info.st_mode)); break;
  }
  return 0;
}
