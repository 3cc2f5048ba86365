// The high-score viewer: its pages as pictures, paging keys and sounds, the
// deletion question, and the screen and menu texts it gives back.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "score_files.h"
#include "scores/high_score_viewer.h"
#include "shared/choice_texts.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "support/recording_backend.h"
#include "text/text.h"

namespace {

// Indexed by page number, so entry 0 is only a filler. Each title is blank-filled to 31
// characters, and the blanks count: the first test compares these strings exactly with the choice
// texts.
const char* const Titles[8] = {"",
                               "HighScore with all levels      ",
                               "Extremely Simple Shapes        ",
                               "Plain Structured Shapes        ",
                               "Standard Tumbla Shapes         ",
                               "Shapes With Moderate Complexity",
                               "Quite Troublesome Shapes       ",
                               "Shapes With Extreme Intricacy  "};

// A page drawn from its layout on a cleared screen.
Picture PagePicture(int page, const Table& table) {
  // Draws over the in-process screen, so a caller must have taken any snapshot it still needs
  // before calling this.
  ClearScreen();
  DrawBlockText(40, 20, 3, "HIGHSCORE", 2, 8);
  DrawText(40, 50, Titles[page], 6, 2);
  DrawText(240, 50, "Page " + std::to_string(page) + "/7", 4, 2);
  for (int i = 1; i <= 10; ++i) {
    const int y = 60 + 12 * i;
    const Entry& entry = table[i - 1];
    // A blank stands where the minus sign would be, and shorter scores are filled to ten
    // characters: 5 gives a blank, the digit and eight more blanks. The size check keeps longer
    // ones whole: 2147483647 with its blank is eleven characters, and a plain resize would cut its
    // last digit.
    std::string score = (entry.score >= 0 ? " " : "") + std::to_string(entry.score);
    if (score.size() < 10) score.resize(10, ' ');
    DrawText(35, y, " " + std::to_string(i) + ".", 1, 2);
    DrawText(80, y, entry.name, 1, 2);
    DrawText(232, y, score, 1, 2);
  }
  return Snapshot();
}

// The screen the viewer opens over, which it must give back.
void DrawBusyScreen() {
  // Bands eight rows high whose colours run from 0 to 15 and start again, so an area that is not
  // given back shows up against them.
  for (int y = 0; y < ScreenHeight; y += 8) FillBox(0, y, 319, y + 7, (y / 8) % 16);
  DrawText(100, 60, "[3] View HighScore", 14, 0);
}

// Within one image no two entries share a name or a score, so a wrong page or row cannot pass.
// With base 0, table 0 starts at 7000 and falls by 37 a row to 6667, and table 1 starts at 6000.
// Another base shifts every score.
ScoreImage Numbered(const std::string& prefix, int base) {
  ScoreImage image;
  for (int t = 0; t < 7; ++t)
    for (int k = 0; k < 10; ++k)
      image.tables[t][k] = E(prefix + " " + std::to_string(t) + "." + std::to_string(k + 1), base + 1000 * (7 - t) - 37 * k);
  // Unlike the default count record, so a whole-file comparison notices if it gets lost.
  image.count = E("StakBlok HighScore", 42);
  return image;
}

struct ViewerRun {
  // With the first key numbered 1, shots[n - 1] is the screen before key n and shots[n] the screen
  // after it was handled. The last key has no shot after it, hence the separate picture below.
  std::vector<Picture> shots;  // before each key of the script is typed
  std::vector<RecordedTone> tones;
  Picture before, after;
  std::string menuTexts[8];
};

// Runs the viewer over the busy screen; atKey(n) runs just before key n
// (from 1) is typed.
ViewerRun RunViewer(const std::string& keys, const std::function<void(int)>& atKey = {}) {
  ViewerRun run;
  SoundOn = 1;
  StartInProcess(keys);
  DrawBusyScreen();
  run.before = Snapshot();
  {
    RecordingBackend recorder;
    recorder.onPump = [&] {
      // The shot comes before atKey, so it never shows what atKey changes, and its size is already
      // the number of the coming key.
      run.shots.push_back(Snapshot());
      if (atKey) atKey(static_cast<int>(run.shots.size()));
    };
    ShowHighScores();
    // Copied here because the recorder ends with this block.
    run.tones = recorder.tones;
  }
  run.after = Snapshot();
  for (int i = 0; i < 8; ++i) run.menuTexts[i] = ChoiceTexts[i];
  return run;
}

// Counts words parted by blanks, which equals the keys only while each key is a single word; a
// quoted text with a blank in it would count too high. An empty script gives 0.
int KeyCount(const std::string& keys) {
  std::istringstream words(keys);
  int n = 0;
  for (std::string word; words >> word;) ++n;
  return n;
}

TEST_F(ScoreTest, OpensOnPageOneAndGivesTheScreenBack) {
  const ScoreImage image = Numbered("Player", 0);
  WriteScores(image);
  std::string titlesSeen[8];
  const ViewerRun run = RunViewer("Esc", [&](int) {
    for (int i = 0; i < 8; ++i) titlesSeen[i] = ChoiceTexts[i];
  });
  ASSERT_EQ(run.shots.size(), 1u);
  const Picture page = PagePicture(1, image.tables[0]);
  // Both pictures compared below come from the same text routines, so they would also match if
  // nothing were drawn. This count rules that out.
  EXPECT_GT(CountColour(page, 1), 1000) << "the entries are drawn in blue";
  EXPECT_TRUE(SamePicture(run.shots[0], page, "viewer-page1"));
  EXPECT_TRUE(run.tones.empty()) << "opening is silent";
  for (int p = 1; p <= 7; ++p) EXPECT_EQ(titlesSeen[p], Titles[p]);
  EXPECT_TRUE(SamePicture(run.after, run.before, "viewer-left"));
  const char* const menu[8] = {"", "[1] Play the Game", "[2] Description & Help", "[3] View HighScore", "[4] Quit", "", "", ""};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(run.menuTexts[i], menu[i]) << "entry " << i;
  EXPECT_EQ(ScoreBytes(), ImageBytes(image)) << "viewing changed the file";
}

// The file is changed just before the key, so that a key that draws shows
// the new contents and one that draws nothing leaves the old ones.
struct PagingCase {
  const char* what;
  std::string before;  // keys that lead to the starting page
  std::string key;
  int page;            // shown after the key
  bool draws;          // the key draws the page again
  // Includes the keys that lead to the page: "3" then Up makes 2, while "7" then Down makes 1,
  // since Down is silent on the last page.
  int tones;           // effect 1 in the whole run
};
// A case is shown by its name, not by its bytes.
void PrintTo(const PagingCase& c, std::ostream* out) { *out << c.what; }

class ViewerPaging : public ScoreTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(ViewerPaging, KeyActsAsTheTableSays) {
  const PagingCase& c = GetParam();
  WriteScores(Numbered("Old", 0));
  const ScoreImage changed = Numbered("New", 5);
  // The number of the key under test: after "Down Down" it is 3, so shots[2] is the screen before
  // it and shots[3] the one after. Esc adds no further shot, which makes n + 1 in all.
  const int n = KeyCount(c.before) + 1;
  const ViewerRun run = RunViewer(c.before + " " + c.key + " Esc", [&](int key) {
    if (key == n) WriteScores(changed);
  });
  ASSERT_EQ(run.shots.size(), static_cast<std::size_t>(n + 1));
  if (c.draws)
    EXPECT_TRUE(SamePicture(run.shots[n], PagePicture(c.page, changed.tables[c.page - 1]), c.what));
  else
    EXPECT_TRUE(SamePicture(run.shots[n], run.shots[n - 1], c.what)) << "drew although nothing should happen";
  ASSERT_EQ(run.tones.size(), static_cast<std::size_t>(c.tones));
  for (const RecordedTone& tone : run.tones) {
    EXPECT_EQ(tone.frequency, 300);
    EXPECT_NEAR(tone.seconds, 0.1L / 18.2L, 1e-9L);
  }
}

// Three outcomes: a page change or a digit from 1 to 7 draws and sounds, even for the current
// page; paging past either end does neither; the other keys here draw the same page again in
// silence.
INSTANTIATE_TEST_SUITE_P(
    Keys, ViewerPaging,
    ::testing::Values(PagingCase{"UpOnPageOne", "", "Up", 1, false, 0},
                      PagingCase{"DownOnPageSeven", "7", "Down", 7, false, 1},
                      PagingCase{"EnterOnPageSeven", "7", "Enter", 7, false, 1},
                      PagingCase{"Down", "", "Down", 2, true, 1}, PagingCase{"Enter", "", "Enter", 2, true, 1},
                      PagingCase{"Up", "3", "Up", 2, true, 2}, PagingCase{"DownToSeven", "6", "Down", 7, true, 2},
                      PagingCase{"DigitOfTheCurrentPage", "4", "4", 4, true, 2},
                      PagingCase{"DigitSeven", "2", "7", 7, true, 2}, PagingCase{"DigitOne", "Down Down", "1", 1, true, 3},
                      PagingCase{"Eight", "5", "8", 5, true, 1}, PagingCase{"Nine", "5", "9", 5, true, 1},
                      PagingCase{"Zero", "5", "0", 5, true, 1}, PagingCase{"Letter", "5", "x", 5, true, 1},
                      PagingCase{"Left", "5", "Left", 5, true, 1}, PagingCase{"F1WithItsTrapOff", "5", "F1", 5, true, 1}),
    [](const auto& info) { return std::string(info.param.what); });

struct DeleteCase {
  const char* what;
  std::string answer;
  bool deletes;
};
void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.what; }

class ViewerDeletion : public ScoreTest, public ::testing::WithParamInterface<DeleteCase> {};

// The shots are page 1, page 3, the question, and the screen after the answer.
TEST_P(ViewerDeletion, AsksAndDeletesOnlyOnY) {
  const ScoreImage image = Numbered("Player", 0);
  WriteScores(image);
  const ViewerRun run = RunViewer("3 Del " + GetParam().answer + " Esc");
  ASSERT_EQ(run.shots.size(), 4u);

  // Starts from the page as it was shot, so the question must leave everything outside its box
  // untouched.
  PaintPicture(run.shots[1]);
  FillBox(98, 82, 222, 112, 0);
  DrawBox(98, 82, 222, 112, 1);
  DrawBox(99, 83, 221, 111, 9);
  DrawText(108, 90, "Delete the entire", 6, 0);
  DrawText(108, 100, "HighScore?", 6, 0);
  EXPECT_TRUE(SamePicture(run.shots[2], Snapshot(), "delete-question"));

  ScoreImage expected = image;
  // A yes empties all seven tables, not just the one on view, but the count record stays. The
  // comma puts both assignments under the if.
  if (GetParam().deletes) expected = ScoreImage{}, expected.count = image.count;
  EXPECT_EQ(ScoreBytes(), ImageBytes(expected));
  // After a yes the viewer stays on page 3, now empty; after any other answer the page must look
  // as it did before the question.
  const Picture page = GetParam().deletes ? PagePicture(3, EmptyTable()) : run.shots[1];
  EXPECT_TRUE(SamePicture(run.shots[3], page, "after-question"));
  EXPECT_EQ(run.tones.size(), 1u) << "only the digit sounds";
}

// Down and Del are here to show that a key answering the question does not also page or ask again.
INSTANTIATE_TEST_SUITE_P(Answers, ViewerDeletion,
                         ::testing::Values(DeleteCase{"SmallY", "y", true}, DeleteCase{"CapitalY", "Y", true},
                                           DeleteCase{"N", "n", false}, DeleteCase{"Escape", "Esc", false},
                                           DeleteCase{"DeleteAgain", "Del", false}, DeleteCase{"Enter", "Enter", false},
                                           DeleteCase{"Down", "Down", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// PagePicture clears the screen first, so anything left of a long entry under a short one makes
// the pictures differ.
TEST_F(ScoreTest, ShortEntriesCoverLongOnes) {
  ScoreImage image;
  for (int k = 0; k < 10; ++k) image.tables[1][k] = E(std::string(24, 'W'), 2000000000 - k);
  image.tables[1][0].score = INT_MAX;
  // Exactly ten characters with its sign, the length at which filling stops; INT_MAX with its
  // blank and INT_MIN are one longer.
  image.tables[1][8].score = -999999999;
  image.tables[1][9].score = INT_MIN;
  // Trailing blanks, a name of blanks, bytes no typed name holds.
  image.tables[2] = TableOf({E("Al", 5), E("", 4), E("B\xe9\x80\xff", 3), E(std::string("C\0D", 3), -2)});
  WriteScores(image);
  // Page 3 is drawn straight over page 2, then page 2 over page 3, to test both directions.
  const ViewerRun run = RunViewer("2 3 2 Esc");
  ASSERT_EQ(run.shots.size(), 4u);
  EXPECT_TRUE(SamePicture(run.shots[1], PagePicture(2, image.tables[1]), "long-entries"));
  EXPECT_TRUE(SamePicture(run.shots[2], PagePicture(3, image.tables[2]), "short-over-long"));
  EXPECT_TRUE(SamePicture(run.shots[3], PagePicture(2, image.tables[1]), "long-again"));
}

TEST_F(ScoreTest, RunFromTheMainMenu) {
  const std::string dir = MakeTempDir();
  CopyDataFiles(dir);
  const ScoreImage image = Numbered("Player", 0);
  // The scores must be in the directory before the run starts, as the program reads them from
  // there.
  WriteFileBytes(dir + "/STAKBLOK.HSC", ImageBytes(image));
  RunOptions options;
  options.directory = dir;
  options.keys = "Space shot menu.png 3 shot page1.png Down shot page2.png Esc shot back.png";
  const RunResult result = RunHeadless(options);
  EXPECT_EQ(result.status, 0) << result.err;
  // The run drew on its own screen; PagePicture needs one in this process.
  StartInProcess();
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "/page1.png"), PagePicture(1, image.tables[0]), "run-page1"));
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "/page2.png"), PagePicture(2, image.tables[1]), "run-page2"));
  // Compared with the run's own earlier shot, so the menu's look need not be described here.
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "/back.png"), ReadPicture(dir + "/menu.png"), "run-menu-back"));
  std::filesystem::remove_all(dir);
}

}  // namespace
