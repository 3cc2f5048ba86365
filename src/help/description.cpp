#include "help/description.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "shared/data_file.h"
#include "sound/sound.h"
#include "text/dialog.h"
#include "text/text.h"

namespace {

constexpr char FileName[] = "STAKBLOK.DSC";
constexpr int RecordLength = 46;
constexpr int LinesPerPage = 15;
// Down and Enter stop at page 5; only the digit "6" shows the sixth page.
constexpr std::int32_t TurnBackPage = 6;

// Record n (from 1): its 46 characters; a short last record is filled with
// blanks, and a record past the end of the file reads as 46 blanks.
std::string ReadRecord(const DataFile& file, std::int64_t n) {
  CheckKeyTraps();
  std::string line = ReadDataBytes(file, (n - 1) * RecordLength, RecordLength);
  line.resize(RecordLength, ' ');
  return line;
}

void DrawPage(const DataFile& file, std::int32_t page) {
  for (int j = 1; j <= LinesPerPage; ++j) {
    const std::string line = ReadRecord(file, std::int64_t{LinesPerPage} * (page - 1) + j);
    DrawText(20, 35 + 10 * j, line, j == 1 ? 4 : 1, 2);
  }
}

void RunPages(const DataFile& file) {
  std::int32_t page = 1;
  for (;;) {
    DrawPage(file, page);
    const std::string key = WaitForKey();
    if (key == KeyUp) {
      if (--page == 0) page = 1;
      else PlaySoundEffect(1);
    } else if (key == KeyDown || key == KeyEnter) {
      // Only 6 is turned back, so Down from page 6 goes on to 7 and beyond.
      // The page number cannot pass its largest value: there Down stays.
      if (page == std::numeric_limits<std::int32_t>::max()) continue;
      if (++page == TurnBackPage) page = TurnBackPage - 1;
      else PlaySoundEffect(1);
    } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '6') {
      page = key[0] - '0';
    } else if (key == KeyEscape) {
      return;
    }
  }
}

}  // namespace

void ShowDescription() {
  KeyTrapOff(TrapKey::F1);
  SavePage(SavedPage::Description);
  ClearScreen();
  // A missing file is not created; a directory or an unreadable file in
  // its place counts as missing and is left alone; an empty regular file
  // counts as missing and is removed.
  const std::string path = DataFilePath(FileName);
  DataFile file = OpenDataFile(path);
  DrawBlockText(20, 15, 3, "Description:", 2, 8);
  if (file.state == DataFileState::Ready) {
    RunPages(file);
    CloseDataFile(file);
  } else {
    CloseDataFile(file);
    if (file.state == DataFileState::Empty) RemoveEmptyFile(path);
    DrawText(20, 50, "ERROR! File missing: STAKBLOK.DSC", 4, 0);
    DrawText(20, 70, "Press a key to continue...", 1, 0);
    WaitForKey();
  }
  RestorePage(SavedPage::Description);
  KeyTrapOn(TrapKey::F1);
}
