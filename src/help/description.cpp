#include "help/description.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "platform/platform.h"
#include "shell/working_dir.h"
#include "sound/sound.h"
#include "text/text.h"

namespace {

constexpr char FileName[] = "STAKBLOK.DSC";
constexpr int RecordLength = 46;
constexpr int LinesPerPage = 15;
// Down and Enter stop at page 5; only the digit "6" shows the sixth page.
constexpr std::int32_t TurnBackPage = 6;

enum class Opening { Ready, Missing, Empty };

// The description is read from a regular file only. A missing file is not
// created; a directory or an unreadable file in its place counts as missing
// and is left alone; an empty regular file counts as missing and is deleted.
Opening OpenDescription(const std::string& path, std::FILE*& file) {
  file = nullptr;
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Opening::Missing;
  file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Opening::Missing;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    file = nullptr;
    return Opening::Missing;
  }
  if (info.st_size == 0) return Opening::Empty;
  return Opening::Ready;
}

// Record n (from 1): its 46 characters; a short last record is filled with
// blanks, and a record past the end of the file reads as 46 blanks.
std::string ReadRecord(std::FILE* file, std::int64_t n) {
  CheckKeyTraps();
  std::string line(RecordLength, ' ');
  std::size_t got = 0;
  if (fseeko(file, static_cast<off_t>((n - 1) * RecordLength), SEEK_SET) == 0)
    got = std::fread(line.data(), 1, line.size(), file);
  line.replace(got, line.size() - got, line.size() - got, ' ');
  std::clearerr(file);
  return line;
}

// Only a plain empty file goes, looked at again just before: a link to an
// empty file, or whatever has taken the file's place meanwhile, is the
// user's and stays.
void RemoveEmptyFile(const std::string& path) {
  struct stat info = {};
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) std::remove(path.c_str());
}

std::string WaitForKey() {
  std::string key;
  while ((key = PollKey()).empty()) {
  }
  return key;
}

void DrawPage(std::FILE* file, std::int32_t page) {
  for (int j = 1; j <= LinesPerPage; ++j) {
    const std::string line = ReadRecord(file, std::int64_t{LinesPerPage} * (page - 1) + j);
    DrawText(20, 35 + 10 * j, line, j == 1 ? 4 : 1, 2);
  }
}

void RunPages(std::FILE* file) {
  std::int32_t page = 1;
  for (;;) {
    DrawPage(file, page);
    const std::string key = WaitForKey();
    if (key == KeyUp) {
      if (--page == 0) page = 1;
      else PlaySoundEffect(1);
    } else if (key == KeyDown || key == "\r") {
      // Only 6 is turned back, so Down from page 6 goes on to 7 and beyond.
      // The page number cannot pass its largest value: there Down stays.
      if (page == std::numeric_limits<std::int32_t>::max()) continue;
      if (++page == TurnBackPage) page = TurnBackPage - 1;
      else PlaySoundEffect(1);
    } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '6') {
      page = key[0] - '0';
    } else if (key == "\x1b") {
      return;
    }
  }
}

}  // namespace

void ShowDescription() {
  KeyTrapOff(TrapKey::F1);
  CopyPage(0, 1);
  ClearScreen();
  const std::string path = WorkingDir + FileName;
  std::FILE* file = nullptr;
  const Opening opening = OpenDescription(path, file);
  DrawBlockText(20, 15, 3, "Description:", 2, 8);
  if (opening == Opening::Ready) {
    RunPages(file);
    std::fclose(file);
  } else {
    if (file != nullptr) std::fclose(file);
    if (opening == Opening::Empty) RemoveEmptyFile(path);
    DrawText(20, 50, "ERROR! File missing: STAKBLOK.DSC", 4, 0);
    DrawText(20, 70, "Press a key to continue...", 1, 0);
    WaitForKey();
  }
  CopyPage(1, 0);
  KeyTrapOn(TrapKey::F1);
}
