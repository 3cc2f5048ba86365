// The score file's bytes: record layout, short and missing files, deletion,
// a file that cannot be written, and two copies counting at once.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "score_files.h"
#include "scores/high_score_entry.h"
#include "scores/score_file.h"
#include "scores/start_counter.h"
#include "shared/game_values.h"
#include "support/in_process.h"

namespace fs = std::filesystem;

namespace {

// Runs the game's score functions on a real file in a fresh folder and compares the raw bytes with
// images the test helpers build, so a mistake shared by the game's reader and writer cannot cancel
// out. The file holds 71 records of 28 bytes, numbered from 1: seven tables of ten, then the start
// count. Most tests put a file in place, call StartInProcess, act, and read the bytes back with
// ScoreBytes. The later ones put something unwritable in the file's place, or fork processes that
// share it.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The expected bytes are written out by hand, not computed from name and score, so the padding,
// cutting and byte order stay independent of the code under test.
struct LayoutCase {
  const char* what;
  std::string name;
  std::int32_t score;
  std::string nameBytes;  // the 24 bytes of the name field
  std::string scoreHex;   // the 4 bytes of the score field
};
// A case is shown by its name, not by its bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

class ScoreFileLayout : public ScoreTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ScoreFileLayout, RecordIsLaidOutByteForByte) {
  const LayoutCase& c = GetParam();
  const ScoreImage before;
  WriteScores(before);
  const int n = 37;  // anywhere in the middle: neighbours must not move
  // Record 37 starts at 36 * 28 = 1008, its score at 1032, and record 38 at 1036.
  WriteScoreRecord(n, {c.name, c.score});

  const std::string bytes = ScoreBytes();
  // 71 * 28. This must hold before the cuts below, since substr throws when it starts past the
  // end.
  ASSERT_EQ(bytes.size(), 1988u);
  ASSERT_EQ(c.nameBytes.size(), 24u);
  EXPECT_EQ(bytes.substr((n - 1) * 28, 24), c.nameBytes);
  // Least significant byte first: 300 is 0x12C and so reads 2C 01 00 00.
  EXPECT_EQ(Hex(bytes.substr((n - 1) * 28 + 24, 4)), c.scoreHex);
  const std::string others = ImageBytes(before);
  EXPECT_EQ(bytes.substr(0, (n - 1) * 28), others.substr(0, (n - 1) * 28));
  EXPECT_EQ(bytes.substr(n * 28), others.substr(n * 28));

  const ScoreRecord back = ReadScoreRecord(n);
  // The name comes back at its full 24 bytes, padding included, not as the shorter string that was
  // written.
  EXPECT_EQ(back.name, c.nameBytes);
  EXPECT_EQ(back.score, c.score);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ScoreFileLayout,
    ::testing::Values(
        LayoutCase{"300", "Ann", 300, "Ann" + std::string(21, ' '), "2C 01 00 00"},
        LayoutCase{"minus one", "Bo", -1, "Bo" + std::string(22, ' '), "FF FF FF FF"},
        LayoutCase{"full name", "ABCDEFGHIJKLMNOPQRSTUVWX", 7, "ABCDEFGHIJKLMNOPQRSTUVWX", "07 00 00 00"},
        LayoutCase{"long name cut", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 7, "ABCDEFGHIJKLMNOPQRSTUVWX", "07 00 00 00"},
        LayoutCase{"no name", "no name", 0, "no name" + std::string(17, ' '), "00 00 00 00"},
        LayoutCase{"blank name", "", 16909060, std::string(24, ' '), "04 03 02 01"},
        LayoutCase{"largest", "\x7f", INT_MAX, "\x7f" + std::string(23, ' '), "FF FF FF 7F"},
        LayoutCase{"smallest", "\xe9\x01", INT_MIN, "\xe9\x01" + std::string(22, ' '), "00 00 00 80"}),
    [](const auto& info) {
      // Test names may not hold spaces, so "minus one" becomes minus_one.
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST_F(ScoreTest, MissingFileIsCreatedEmptyAndReadsEmptyEntries) {
  StartInProcess();
  const ScoreRecord record = ReadScoreRecord(11);
  EXPECT_EQ(record.name, "no name" + std::string(17, ' '));
  EXPECT_EQ(record.score, 0);
  ASSERT_TRUE(fs::exists(Path()));
  // The "no name" entry is made up by the reader; creating the file stores no records.
  EXPECT_EQ(fs::file_size(Path()), 0u);
  EXPECT_EQ(ScoreFileLength(), 0);
}

TEST_F(ScoreTest, ShortFileReadsEmptyEntriesBeyondItsEnd) {
  // Three whole records and part of a fourth: a file this game did not write.
  std::string bytes = RecordBytes(E("First", 30)) + RecordBytes(E("Second", 20)) + RecordBytes(E("Third", 10));
  // 3 * 28 + 10 = 94 bytes, so record 4 has ten bytes of its name and no score.
  bytes += RecordBytes(E("Torn", 5)).substr(0, 10);
  WriteScores(bytes);
  StartInProcess();

  EXPECT_EQ(ScoreFileLength(), 94);
  EXPECT_EQ(ReadScoreRecord(2).name, E("Second", 0).name);
  EXPECT_EQ(ReadScoreRecord(3).score, 10);
  // Record 4 is torn, 5 lies wholly past the end, 70 is the last table entry and 71 the start
  // count.
  for (int n : {4, 5, 70, 71}) {
    const ScoreRecord record = ReadScoreRecord(n);
    EXPECT_EQ((Entry{record.name, record.score}), NoName()) << "record " << n;
  }
  EXPECT_EQ(ScoreBytes(), bytes) << "reading changed the file";

  // Writing past the end fills the gap with what it read as before.
  WriteScoreRecord(8, {"Eighth", 80});
  const std::string after = ScoreBytes();
  ASSERT_EQ(after.size(), 8u * 28);
  // The three whole records, 84 bytes, survive; the torn bytes of record 4 are replaced by an
  // empty entry.
  EXPECT_EQ(after.substr(0, 84), bytes.substr(0, 84));
  for (int n = 4; n <= 7; ++n) EXPECT_EQ(RecordAt(after, n), NoName()) << "record " << n;
  EXPECT_EQ(RecordAt(after, 8), E("Eighth", 80));
}

TEST_F(ScoreTest, ResetEmptiesTheTablesAndKeepsTheStartCount) {
  ScoreImage image;
  for (int t = 0; t < 7; ++t)
    for (int k = 0; k < 10; ++k) image.tables[t][k] = E("Player " + std::to_string(t) + "." + std::to_string(k), 900 - k);
  image.count = E("Renamed count record", 1234);
  // Bytes after record 71 show that a reset neither cuts the file nor writes beyond the tables.
  std::string bytes = ImageBytes(image) + "tail";
  WriteScores(bytes);
  StartInProcess();

  ResetScoreTables();
  ScoreImage expected;
  expected.count = image.count;
  EXPECT_EQ(ScoreBytes(), ImageBytes(expected) + "tail");
}

TEST_F(ScoreTest, IndexesOutsideTheFileAreHarmless) {
  const ScoreImage image;
  WriteScores(image);
  StartInProcess();
  // 0 and 72 lie just outside the range 1 to 71. For the extremes an offset such as (n - 1) * 28
  // would overflow an int, so the range has to be checked before any arithmetic.
  for (int n : {0, -1, 72, INT_MAX, INT_MIN}) {
    const ScoreRecord record = ReadScoreRecord(n);
    EXPECT_EQ((Entry{record.name, record.score}), NoName()) << "record " << n;
    WriteScoreRecord(n, {"Nobody", 99});
  }
  // A write accepted for record 72 would have made the file 28 bytes longer.
  EXPECT_EQ(ScoreBytes(), ImageBytes(image));
}

// Something in the file's place that cannot take writes: the game says so
// once and goes on, reading empty entries.
struct UnwritableCase {
  const char* what;
  void (*make)(const std::string& path);
  const char* reason;
};
void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.what; }

class UnwritableScoreFile : public ScoreTest, public ::testing::WithParamInterface<UnwritableCase> {};

// Each round goes through writing, resetting, counting, entering a score, reading and asking the
// length. Two rounds must still leave a single line on stderr, so the report is shared by all
// these paths.
TEST_P(UnwritableScoreFile, IsReportedOnceAndPlayGoesOn) {
  GetParam().make(Path());
  // Where the file opens but takes no bytes, the entry asks for the name.
  StartInProcess("x Enter x Enter");
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    WriteScoreRecord(1, {"Lost", 500});
    ResetScoreTables();
    CountStart();
    // Set in each round, so that both try to enter a score; the key script holds one name and
    // Enter for each.
    Game.Score = 100;
    GameOptions.Structure = 1;
    EnterHighScore();
    const ScoreRecord record = ReadScoreRecord(1);
    EXPECT_EQ((Entry{record.name, record.score}), NoName());
    EXPECT_EQ(ScoreFileLength(), 0);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(Path()), std::string::npos) << err;
  EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableScoreFile,
                         ::testing::Values(UnwritableCase{"Directory",
                                                          [](const std::string& path) { fs::create_directory(path); },
                                                          "Is a directory"},
                                           UnwritableCase{"DeviceFull",
                                                          [](const std::string& path) {
                                                            // On Linux this device opens normally and reads as
                                                            // zero bytes, but writes fail with ENOSPC. The
                                                            // failure thus comes at the write, where a directory
                                                            // already refuses to be opened for writing.
                                                            fs::create_symlink("/dev/full", path);
                                                          },
                                                          "No space left"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ScoreTest, CopiesCountingAtOnceLoseNoStart) {
  // Past 1000, so that no start shows a screen that waits for a key.
  ScoreImage image;
  image.count = E("StakBlok HighScore", 2000);
  WriteScores(image);
  StartInProcess();
  constexpr int Copies = 4, Starts = 250;
  pid_t children[Copies];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Reading the count and writing it back must be one step between processes: if two copies
      // both read 2000 and both write 2001, a start is lost.
      for (int i = 0; i < Starts; ++i) CountStart();
      // Leaves at once, so the child neither runs the rest of the test nor flushes output buffers
      // inherited from the parent.
      _exit(0);
    }
  }
  // The file is read only after the children have ended; otherwise the total could still be
  // growing.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string bytes = ScoreBytes();
  // 2000 + 4 * 250 = 3000.
  EXPECT_EQ(RecordAt(bytes, 71), E("StakBlok HighScore", 2000 + Copies * Starts));
  EXPECT_EQ(bytes.substr(0, 70 * 28), ImageBytes(ScoreImage{}).substr(0, 70 * 28));
}

}  // namespace
