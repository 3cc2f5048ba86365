// The start counter: the count in the score file, the first-start greeting
// that leads into the description, the anniversaries, and the silent starts.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "help/description.h"
#include "platform/platform.h"
#include "score_files.h"
#include "scores/start_counter.h"
#include "shared/data_file.h"
#include "shared/settings.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "support/recording_backend.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {

// Checks what a start shows and what it leaves in the score file, by comparing whole screens and
// whole files. RunCountStart takes a snapshot at each wait for a key and one at the end, and the
// tests hold these against pictures drawn here with the game's own text routines or description
// viewer. The expected pictures begin with StartInProcess and use the same screen, so they are
// made after the run under test has been captured. The last tests run the whole program with
// RunHeadless and read its pictures and score file from the run's folder.
Picture GreetingPicture() {
  StartInProcess();
  DrawBlockText(16, 30, 6, "STAKBLOK", 2, 8);
  DrawText(60, 100, "This is the 1. time you're", 4, 0);
  DrawText(60, 115, "playing this game.", 4, 0);
  DrawText(60, 135, "Let's have a look at the", 1, 0);
  DrawText(60, 150, "game description...", 1, 0);
  return Snapshot();
}

// Replaces the current in-process run and its screen, so take any snapshot still needed before
// calling this.
Picture AnniversaryPicture(int start) {
  StartInProcess();
  DrawBlockText(20, 20, 4, "Anniversary!", 2, 8);
  DrawBlockText(35, 70, 3, "You've started", 4, 8);
  DrawBlockText(35, 100, 3, "this game for", 4, 8);
  DrawBlockText(35, 130, 3, "the " + std::to_string(start) + ". time!", 4, 8);
  DrawText(20, 170, "It really seems like you're into StakBlok!!", 1, 0);
  DrawText(20, 182, "Write comments to: " + std::string(CommentsAddress), 1, 0);
  return Snapshot();
}

// The description as it first shows over a cleared screen, by the viewer
// itself; WorkingDir must lead to a description file.
Picture DescriptionPicture() {
  // The one key closes the viewer again.
  StartInProcess("Esc");
  Picture shown;
  {
    RecordingBackend recorder;
    // Each wait overwrites the picture, so the last one before the viewer closes is returned.
    recorder.onPump = [&] { shown = Snapshot(); };
    ShowDescription();
  }
  return shown;
}

bool AllBlack(const Picture& picture) { return CountColour(picture, 0) == ScreenWidth * ScreenHeight; }

// shots and helpTrapOn grow together: the same index in both belongs to the same wait.
struct CountedStart {
  std::vector<Picture> shots;  // at every wait for a key
  std::vector<bool> helpTrapOn;
  Picture after;
};

// CountStart as start-up runs it: the traps armed, on a cleared screen.
CountedStart RunCountStart(const std::string& keys) {
  CountedStart run;
  StartInProcess(keys);
  // F1 opens the description. Arming it here lets a test see whether the trap is off while the
  // description itself is showing.
  SetKeyTrap(TrapKey::F1, ShowDescription);
  KeyTrapOn(TrapKey::F1);
  ClearScreen();
  {
    RecordingBackend recorder;
    // The callback holds run by reference, so the inner block ends the recorder before run is
    // returned.
    recorder.onPump = [&] {
      run.shots.push_back(Snapshot());
      run.helpTrapOn.push_back(KeyTrapIsOn(TrapKey::F1));
    };
    CountStart();
  }
  run.after = Snapshot();
  return run;
}

// The parameter is true for an empty score file and false for none at all; both must lead to the
// same result.
class FirstStart : public ScoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstStart, CreatesTheFileGreetsAndShowsTheDescription) {
  // The description is read from the working folder, both in the run and in DescriptionPicture
  // below.
  CopyDataFiles(Dir());
  if (GetParam()) WriteScores("");  // an empty file counts as a new one
  const CountedStart run = RunCountStart("Space Esc");

  EXPECT_EQ(ScoreBytes(), ImageBytes(ScoreImage{})) << "1988 bytes: empty tables, next start 2";
  EXPECT_EQ(ScoreBytes().size(), 1988u);
  // Stops here on any other number, as both shots are indexed below.
  ASSERT_EQ(run.shots.size(), 2u) << "a key for the greeting, Escape for the description";
  EXPECT_TRUE(run.helpTrapOn[0]);
  EXPECT_FALSE(run.helpTrapOn[1]) << "the second wait is the description's";
  EXPECT_TRUE(AllBlack(run.after));
  const Picture description = DescriptionPicture();
  // Guards the comparison that follows: two black screens would match as well.
  EXPECT_FALSE(AllBlack(description));
  EXPECT_TRUE(SamePicture(run.shots[1], description, "first-start-description"));
  const Picture greeting = GreetingPicture();
  EXPECT_GT(CountColour(greeting, 4), 100) << "the greeting's lines are drawn in red";
  EXPECT_TRUE(SamePicture(run.shots[0], greeting, "first-start-greeting"));
}

INSTANTIATE_TEST_SUITE_P(File, FirstStart, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Empty" : "Missing"); });

// Each start number names its case ("minus7" for -7: a name takes no sign).
std::string NumberName(const ::testing::TestParamInfo<int>& info) {
  // Widened before the sign is turned, since negating INT_MIN as an int would overflow.
  return info.param < 0 ? "minus" + std::to_string(-static_cast<long long>(info.param)) : std::to_string(info.param);
}

class AnniversaryStart : public ScoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(AnniversaryStart, ShowsItsNumberAndEndsWithAnyKey) {
  ScoreImage image;
  image.count = E("StakBlok HighScore", GetParam());
  WriteScores(image);
  // One key, and no description after it: a further wait would end the run.
  const CountedStart run = RunCountStart("z");
  ASSERT_EQ(run.shots.size(), 1u);
  EXPECT_TRUE(SamePicture(run.shots[0], AnniversaryPicture(GetParam()), "anniversary"));
  EXPECT_TRUE(AllBlack(run.after));
  // The record holds the number of the next start, so 10 becomes 11 once the tenth is shown; its
  // name is left alone.
  image.count.score = GetParam() + 1;
  EXPECT_EQ(ScoreBytes(), ImageBytes(image));
}

INSTANTIATE_TEST_SUITE_P(Numbers, AnniversaryStart, ::testing::Values(10, 25, 50, 100, 250, 500, 750, 1000),
                         NumberName);

class SilentStart : public ScoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(SilentStart, CountsAndShowsNothing) {
  ScoreImage image = [] {
    ScoreImage scores;
    // An entry in the fourth table, record 31, shows whether counting disturbs the tables.
    scores.tables[3] = TableOf({E("Kept", 77)});
    return scores;
  }();
  image.count = E("A renamed count record", GetParam());
  WriteScores(image);
  StartInProcess();  // no keys: a wait would end the run
  // Painted beforehand, so that a black screen afterwards proves CountStart cleared it.
  FillBox(0, 0, 319, 199, 5);
  CountStart();
  EXPECT_TRUE(AllBlack(Snapshot())) << "the screen is cleared for the welcome screen";
  // Adding 1 to INT_MAX is undefined in C++, so the expected wrap to INT_MIN is spelled out.
  image.count.score = GetParam() == INT_MAX ? INT_MIN : GetParam() + 1;
  EXPECT_EQ(ScoreBytes(), ImageBytes(image)) << "only the count goes up; its name stays";
}

// Neighbours of the anniversaries (9 and 11, 24 and 26, 999 and 1001) catch a comparison that is
// off by one. A stored 0 is silent too: the greeting belongs to a missing or empty file.
INSTANTIATE_TEST_SUITE_P(Numbers, SilentStart, ::testing::Values(2, 9, 11, 24, 26, 999, 1001, 123456, INT_MAX, 0, -7),
                         NumberName);

TEST_F(ScoreTest, ShortFileStartsFromAnEmptyCount) {
  // A file this game did not write: its missing count reads as 0.
  const std::string bytes = RecordBytes(E("Someone", 50));
  WriteScores(bytes);
  StartInProcess();
  CountStart();
  ScoreImage expected;
  expected.tables[0] = TableOf({E("Someone", 50)});
  // The missing count record takes the empty entry's name, and the file grows from 28 to 1988
  // bytes.
  expected.count = E("no name", 1);
  EXPECT_EQ(ScoreBytes(), ImageBytes(expected));
}

// The whole program, headless.
RunOptions FirstRun(const std::string& keys, int nextStart) {
  RunOptions options;
  options.keys = keys;
  // With 0 the run greets as a first start, unlike a file whose stored count is 0.
  options.nextStart = nextStart;
  return options;
}

TEST_F(ScoreTest, RunFirstStartGreetsThenDescribes) {
  const RunResult result = RunHeadless(FirstRun("shot greeting.png Space shot description.png Esc", 0));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(result.directory + "/STAKBLOK.HSC"), ImageBytes(ScoreImage{}));
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/greeting.png"), GreetingPicture(), "run-greeting"));
  // This test copied no data files into its own folder, so the viewer is pointed at the build
  // folder for its description.
  WorkingDir = BuildDir() + "/";
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/description.png"), DescriptionPicture(), "run-description"));
  // TearDown removes only the fixture's folder, not the one used by the run.
  fs::remove_all(result.directory);
}

class RunAnniversary : public ScoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(RunAnniversary, ShowsTheAnniversary) {
  const RunResult result = RunHeadless(FirstRun("shot anniversary.png Space", GetParam()));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/anniversary.png"), AnniversaryPicture(GetParam()),
                          "run-anniversary"));
  // Record 71 follows the 70 table entries and already holds the next start's number.
  EXPECT_EQ(RecordAt(ReadFileBytes(result.directory + "/STAKBLOK.HSC"), 71), E("StakBlok HighScore", GetParam() + 1));
  fs::remove_all(result.directory);
}

INSTANTIATE_TEST_SUITE_P(Numbers, RunAnniversary, ::testing::Values(10, 1000), NumberName);

TEST_F(ScoreTest, RunWithUnwritableScoreFileSaysSoOnceAndGoesOn) {
  const std::string dir = MakeTempDir();
  CopyDataFiles(dir);
  // A directory under the file's name cannot be opened for writing, even by a privileged user.
  fs::create_directory(dir + "/STAKBLOK.HSC");
  RunOptions options = FirstRun("shot first-wait.png", 0);
  options.directory = dir;
  const RunResult result = RunHeadless(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("STAKBLOK.HSC"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Is a directory"), std::string::npos) << result.err;
  // The first wait is a later screen's, not a greeting.
  const Picture firstWait = ReadPicture(dir + "/first-wait.png");
  // An empty picture would make the difference checked below meaningless.
  ASSERT_FALSE(firstWait.empty());
  EXPECT_GT(CountDifferences(firstWait, GreetingPicture()), 0);
  fs::remove_all(dir);
}

}  // namespace
