// The description viewer run inside the test process: paging keys and their
// sounds, blank lines over a previous page, the missing-file message, the
// F1 trap, and the screen put back exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "help/description.h"
#include "pictures.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/tone_log.h"
#include "shared/data_file.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/in_process.h"

namespace fs = std::filesystem;

namespace {

// Record r of the fixture names its page and line. With `fullLines` every
// record is 46 characters of ink; otherwise only the odd pages are, and the
// even pages hold short lines, so every page change has ink to wipe out.
std::vector<std::string> FixtureRecords(int count, bool fullLines) {
  std::vector<std::string> records;
  for (int r = 1; r <= count; ++r) {
    const int page = (r - 1) / 15 + 1, line = (r - 1) % 15 + 1;
    std::string text = "Page " + std::to_string(page) + " line " + std::to_string(line);
    if (fullLines || page % 2 == 1) {
      text += ' ';
      while (text.size() < 46) text += "#%@MW"[text.size() % 5];
    }
    records.push_back(text);
  }
  return records;
}

std::string FileBytes(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += Padded(record);
  return bytes;
}

// Effect 1 is the single tone of 300 Hz for 0.1 ticks.
int Effect1Count(const std::string& toneLog) {
  std::istringstream lines(toneLog);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long double start = 0, frequency = 0, ticks = 0;
    if (fields >> start >> frequency >> ticks && frequency == 300 && ticks == 0.1L) ++count;
  }
  return count;
}

void ReportScriptRanOut() { std::fputs("The key script ran out: the viewer polled for more keys than it needs.\n", stderr); }

class DescriptionViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    // A viewer that polls past its script ends the process; that must fail
    // the test instead of looking like a clean exit.
    static const bool hooked = (AddExitHook(ReportScriptRanOut), true);
    (void)hooked;
    MarkStartupFailure();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(Path("STAKBLOK.DSC"), fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // A fresh headless platform typing `script`, the built font, and the
  // fixture folder as the working directory.
  void Start(const std::string& script) {
    StartInProcess(script);
    LoadBuiltFont();
    WorkingDir = dir_ + "/";
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A key script step that writes a screenshot into the fixture folder.
  std::string Shot(const std::string& name) const { return " shot " + Path(name) + " "; }

  // Tones played from here on go to a log; StopTones closes it and returns it.
  void StartTones() { OpenToneLog(Path("tones.txt"), 0); }
  std::string StopTones() {
    OpenToneLog("/dev/null", 0);
    return ReadFileBytes(Path("tones.txt"));
  }

  std::string dir_;
};

TEST_F(DescriptionViewer, PagingKeysSoundsAndPages) {
  struct Case {
    const char* keys;
    int page;     // shown at the end
    int effect1;  // times effect 1 played
  };
  const Case cases[] = {
      {"", 1, 0},                          // every opening starts on page 1
      {"Up", 1, 0},                        // no page 0: silent
      {"Enter Enter Enter", 4, 3},         // Enter is Down
      {"Down Down Down Down Down", 5, 4},  // the arrows stop at page 5, silently
      {"5 Enter Down", 5, 0},
      {"4 Up", 3, 1},
      {"6", 6, 0},                         // digits are silent
      {"6 2", 2, 0},
      {"6 Down", 7, 1},                    // only 6 is turned back, 7 is not
      {"6 Enter Down", 8, 2},
      {"6 Down Up", 6, 2},
      {"3 0 7 q F3 Space Del", 3, 0},      // other keys change nothing
  };
  const std::vector<std::string> records = FixtureRecords(90, false);
  WriteFileBytes(Path("STAKBLOK.DSC"), FileBytes(records));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keys \"") + c.keys + "\"");
    Start(std::string(c.keys) + Shot("page.png") + "Esc");
    const Picture expected = PagePicture(records, c.page);
    const Picture before = BusyScene();
    SoundOn = 1;
    StartTones();
    ShowDescription();
    SoundOn = 0;
    EXPECT_EQ(Effect1Count(StopTones()), c.effect1);
    EXPECT_TRUE(SamePicture(expected, ReadShot(Path("page.png"))));
    EXPECT_TRUE(SamePicture(before, Screen())) << "the screen is put back";
    EXPECT_TRUE(KeyTrapIsOn(TrapKey::F1)) << "F1 is on after the viewer, though it was off before";
  }
}

// Every line is drawn with all 46 characters in mode 2, so short lines and
// records past the end of the file wipe out the page before; a short last
// record is filled with blanks.
TEST_F(DescriptionViewer, BlankCellsWipeThePreviousPage) {
  std::vector<std::string> records = FixtureRecords(90, true);
  std::string bytes = FileBytes(records);
  bytes.resize(89 * 46 + 12);
  records.back().resize(12);
  WriteFileBytes(Path("STAKBLOK.DSC"), bytes);
  Start("5" + Shot("p5.png") + "6" + Shot("p6.png") + "Down" + Shot("p7.png") + "Esc");
  const Picture page5 = PagePicture(records, 5), page6 = PagePicture(records, 6);
  const Picture blank = PagePicture({}, 1);
  ClearScreen();
  ShowDescription();
  EXPECT_TRUE(SamePicture(page5, ReadShot(Path("p5.png"))));
  EXPECT_TRUE(SamePicture(page6, ReadShot(Path("p6.png"))));
  EXPECT_TRUE(SamePicture(blank, ReadShot(Path("p7.png"))));
  EXPECT_FALSE(SamePicture(page6, blank)) << "page 6 has ink that page 7 must wipe";
}

// Bytes the font does not cover (codes 128 and up) show as blank cells, as
// does code 0.
TEST_F(DescriptionViewer, CodesOutsideTheFontShowAsBlanks) {
  const std::string odd = std::string("A\x80") + "B\xC8" + "C\xFF" + "D" + std::string(1, '\0') + "E";
  std::string shown = odd;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) >= 128 || c == '\0') c = ' ';
  WriteFileBytes(Path("STAKBLOK.DSC"), Padded("Heading \xE9") + Padded(odd));
  Start(Shot("page.png") + "Esc");
  const Picture expected = PagePicture({"Heading ", shown}, 1);
  ShowDescription();
  EXPECT_TRUE(SamePicture(expected, ReadShot(Path("page.png"))));
}

TEST_F(DescriptionViewer, MissingFileShowsTheMessageAndLeavesNoEmptyFile) {
  enum class Put { Nothing, EmptyFile, Directory, UnreadableFile };
  struct Case {
    const char* name;
    Put put;
    const char* key;  // any key closes the message
    bool leftInPlace;
  };
  const Case cases[] = {
      {"no file", Put::Nothing, "F1", false},  // F1 is off while shown: an ordinary key
      {"empty file", Put::EmptyFile, "Space", false},
      {"directory", Put::Directory, "Esc", true},
      {"unreadable file", Put::UnreadableFile, "Down", true},
  };
  const std::string path = Path("STAKBLOK.DSC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, ignored);
    fs::remove_all(path, ignored);
    if (c.put == Put::EmptyFile) WriteFileBytes(path, "");
    if (c.put == Put::Directory) fs::create_directory(path);
    if (c.put == Put::UnreadableFile) {
      WriteFileBytes(path, FileBytes(FixtureRecords(15, true)));
      fs::permissions(path, fs::perms::none);
      if (access(path.c_str(), R_OK) == 0) continue;  // the superuser reads it anyway
    }
    Start(Shot("message.png") + c.key + " x");
    const Picture message = MissingFilePicture();
    const Picture before = BusyScene();
    ShowDescription();
    EXPECT_TRUE(SamePicture(message, ReadShot(Path("message.png"))));
    EXPECT_TRUE(SamePicture(before, Screen()));
    EXPECT_EQ(PollKey(), "x") << "one key closes the message";
    EXPECT_TRUE(KeyTrapIsOn(TrapKey::F1));
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.leftInPlace);
    if (c.put == Put::Directory) {
      EXPECT_TRUE(fs::is_directory(path));
    }
  }
}

TEST_F(DescriptionViewer, AFileThatAppearsLaterIsShownAtTheNextOpening) {
  const std::vector<std::string> records = FixtureRecords(30, false);
  Start(Shot("message.png") + "Space" + Shot("page.png") + "Esc");
  const Picture message = MissingFilePicture(), page = PagePicture(records, 1);
  ShowDescription();
  EXPECT_FALSE(fs::exists(Path("STAKBLOK.DSC")));
  WriteFileBytes(Path("STAKBLOK.DSC"), FileBytes(records));
  ShowDescription();
  EXPECT_TRUE(SamePicture(message, ReadShot(Path("message.png"))));
  EXPECT_TRUE(SamePicture(page, ReadShot(Path("page.png"))));
}

// As the F1 trap's handler: it opens from a poll of whatever screen is on,
// F1 pressed while it is shown only redraws the page (no second viewer),
// and afterwards F1 is live again.
TEST_F(DescriptionViewer, OpensFromTheF1TrapAndFreesIt) {
  const std::vector<std::string> records = FixtureRecords(90, false);
  WriteFileBytes(Path("STAKBLOK.DSC"), FileBytes(records));
  Start("F1" + Shot("first.png") + "Down F1" + Shot("again.png") + "Esc" + Shot("back.png") + "F1 Esc" +
        Shot("end.png") + "x");
  SetKeyTrap(TrapKey::F1, ShowDescription);
  KeyTrapOn(TrapKey::F1);
  const Picture page1 = PagePicture(records, 1), page2 = PagePicture(records, 2);
  const Picture before = BusyScene();
  int polls = 0;
  while (PollKey() != "x") ++polls;
  EXPECT_TRUE(SamePicture(page1, ReadShot(Path("first.png"))));
  EXPECT_TRUE(SamePicture(page2, ReadShot(Path("again.png"))));
  EXPECT_TRUE(SamePicture(before, ReadShot(Path("back.png"))));
  EXPECT_TRUE(SamePicture(before, ReadShot(Path("end.png"))));
  EXPECT_TRUE(SamePicture(before, Screen()));
  EXPECT_TRUE(KeyTrapIsOn(TrapKey::F1));
  EXPECT_FALSE(KeyTrapIsHeld(TrapKey::F1));
  EXPECT_GT(polls, 0);
}

}  // namespace
