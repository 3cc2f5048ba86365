// The font loader on small files written for each case, its fatal error,
// and the font the game ships with.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "shared/data_file.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/process.h"
#include "text/font.h"

namespace fs = std::filesystem;

namespace {

// Codes 1 to 127 have a record of 30 bytes each, 3810 in all. FontGlyphs also has a code 0,
// without a record.
constexpr int Records = 127;

// Six rows of five cells as the file holds them: the record's 30 bytes.
std::string Rows(const std::string& r1, const std::string& r2, const std::string& r3, const std::string& r4,
                 const std::string& r5, const std::string& r6) {
  return r1 + r2 + r3 + r4 + r5 + r6;
}

// The values LoadFont should have stored for one code, as 30 digits row by row.
std::string Stored(int code) {
  // Glyph indexes start at 1 and go column before row, while the text goes row by row.
  std::string cells;
  for (int row = 1; row <= 6; ++row)
    for (int column = 1; column <= 5; ++column) cells += static_cast<char>('0' + FontGlyphs[code][column][row]);
  return cells;
}

// Fills the table with 7, neither blank nor ink, so a cell that a load leaves alone shows where 0
// or 1 is expected.
void Dirty() {
  for (auto& glyph : FontGlyphs)
    for (auto& column : glyph)
      for (std::int16_t& value : column) value = 7;
}

class FontLoader : public ::testing::Test {
 protected:
  // Each test gets its own folder as WorkingDir, so one test's font file can't reach another.
  void SetUp() override {
    dir_ = MakeTempDir();
    WorkingDir = dir_ + "/";
    StartInProcess("", 0, false);
  }
  void TearDown() override {
    // The error code keeps both calls from throwing; some tests leave no file at the font's path.
    std::error_code ignored;
    fs::permissions(FontPath(), fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string FontPath() const { return dir_ + "/STAKBLOK.FNT"; }
  void WriteFont(const std::string& bytes) const { WriteFileBytes(FontPath(), bytes); }

  // LoadFont with its console output.
  std::string Load() const {
    // Only for loads that succeed. A fatal error ends the process, so the failure tests call
    // LoadFont in a death test's child.
    testing::internal::CaptureStdout();
    LoadFont();
    return testing::internal::GetCapturedStdout();
  }

  std::string dir_;
};

TEST_F(FontLoader, ReadsEveryRecordByPositionAndIgnoresTheRest) {
  // Byte k of record n holds the digit (n + k) mod 10, so a record read at
  // the wrong offset or a byte put in the wrong cell shows.
  std::string bytes;
  // Record 1 starts 2, 3, 4 and record 2 starts 3, 4, 5, so neighbouring bytes and neighbouring
  // records always differ.
  for (int n = 1; n <= Records; ++n)
    for (int k = 1; k <= 30; ++k) bytes += static_cast<char>('0' + (n + k) % 10);
  bytes += std::string(300, '1') + "trailing bytes after record 127";
  WriteFont(bytes);
  // Without this, code 0 could be blank merely because nothing had touched it.
  Dirty();
  EXPECT_EQ(Load(), "Loading Font...OK.\n");
  for (int n = 1; n <= Records; ++n)
    for (int row = 1; row <= 6; ++row)
      for (int column = 1; column <= 5; ++column) {
        // Row 2, column 3 is byte 8, and in record 4 that byte is (4 + 8) mod 10 = 2.
        const int k = 5 * (row - 1) + column;
        ASSERT_EQ(FontGlyphs[n][column][row], (n + k) % 10) << "code " << n << " column " << column << " row " << row;
      }
  EXPECT_EQ(Stored(0), std::string(30, '0'));
}

TEST_F(FontLoader, ReadsEachByteAsADigitOrBackground) {
  struct Case {
    const char* name;
    std::string record;
    std::string stored;
  };
  // In the non-digit case the explicit length of 5 keeps the zero byte, where the string would
  // otherwise stop. The literals are split after "\xff" because a hex escape would take in the
  // digit that follows. Its first row, "1 1A1", must store 10101: the blank and the A become 0.
  const std::vector<Case> cases = {
      {"thirty zeros: a blank glyph", std::string(30, '0'), std::string(30, '0')},
      {"bytes 3, 8, 13, 18 and 28: a stroke and a dot",
       Rows("00100", "00100", "00100", "00100", "00000", "00100"),
       Rows("00100", "00100", "00100", "00100", "00000", "00100")},
      {"non-digits read as background",
       Rows("1 1A1", std::string("\n1\r1\0", 5), "#.1-+", "\xff" "1\x80" "1/", ":1;1 ", "11111"),
       Rows("10101", "01010", "00100", "01010", "01010", "11111")},
      {"other digits keep their value", Rows("23456", "789 1", "00000", "00000", "00000", "00000"),
       Rows("23456", "78901", "00000", "00000", "00000", "00000")},
  };
  std::string bytes;
  for (const Case& c : cases) bytes += c.record;
  // The other 123 records are all ink, 3690 bytes after the 120 of the cases. The size check
  // catches a case record that isn't 30 bytes long.
  bytes += std::string(30 * (Records - cases.size()), '1');
  ASSERT_EQ(bytes.size(), 30u * Records);
  WriteFont(bytes);
  Load();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Stored(static_cast<int>(i) + 1), cases[i].stored);
  }
  EXPECT_EQ(Stored(Records), std::string(30, '1'));
}

// A short file is no error: the load still reports OK and missing bytes count as 0. Two and a half
// records are 75 bytes, so code 3 keeps ink in rows 1 to 3 and is blank in rows 4 to 6.
TEST_F(FontLoader, RecordsMissingFromAShortFileAreBlank) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> stored;  // codes 1, 2, 3, ...; every later code blank
  };
  const std::string full(30, '1'), blank(30, '0');
  const std::vector<Case> cases = {
      {"a single byte", "1", {"1" + std::string(29, '0')}},
      {"two and a half records", full + full + std::string(15, '1'),
       {full, full, std::string(15, '1') + std::string(15, '0')}},
      {"one record short", std::string(30 * (Records - 1), '1'), std::vector<std::string>(Records - 1, full)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFont(c.bytes);
    // Dirtied for each case, so the blanks must come from this load and not the one before.
    Dirty();
    EXPECT_EQ(Load(), "Loading Font...OK.\n");
    for (int code = 0; code <= Records; ++code) {
      const bool given = code >= 1 && code <= static_cast<int>(c.stored.size());
      ASSERT_EQ(Stored(code), given ? c.stored[code - 1] : blank) << "code " << code;
    }
  }
}

// At the program's end, from inside the dying child: how long the loader
// waited on the virtual clock.
void ReportWait() { std::fprintf(stderr, "waited %.3Lf s\n", InProcessElapsed()); }

// One state of the font's path before the load. leftAsItWas checks the state wanted afterwards,
// which for the empty file is that it is gone.
struct FailureCase {
  const char* name;
  void (*prepare)(const std::string& path);
  bool (*leftAsItWas)(const std::string& path);
};

const FailureCase failureCases[] = {
    {"missing: not created", [](const std::string&) {}, [](const std::string& path) { return !fs::exists(path); }},
    {"empty: deleted", [](const std::string& path) { WriteFileBytes(path, ""); },
     [](const std::string& path) { return !fs::exists(path); }},
    // Empty, so that a careless remove would take it.
    {"an empty directory: kept", [](const std::string& path) { fs::create_directory(path); },
     [](const std::string& path) { return fs::is_directory(path); }},
};

TEST_F(FontLoader, FailsWaitsForAKeyAndCleansUpOnlyAnEmptyFile) {
  for (const FailureCase& c : failureCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(FontPath());
    c.prepare(FontPath());
    // Installed before the death test, so the child starts with the script unread: two virtual
    // seconds, then x.
    StartInProcess("wait 2 x", 0, false);
    // EXPECT_EXIT matches the child's stderr, so stdout is sent there too. ExpectProgramEnd is
    // called in the child only, and the test process stays guarded. The anchored pattern lets
    // nothing come before the error and accepts waits from 2.000 to 2.009 seconds.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the console, where the death test can read it
          ExpectProgramEnd();
          AddExitHook(ReportWait);
          LoadFont();
        },
        testing::ExitedWithCode(1), "^Fatal Error: Couldn't find file STAKBLOK\\.FNT\nwaited 2\\.00[0-9] s\n$");
    EXPECT_TRUE(c.leftAsItWas(FontPath()));
  }
}

TEST_F(FontLoader, AnUnreadableFileFailsAndIsKept) {
  WriteFont(std::string(30 * Records, '1'));
  chmod(FontPath().c_str(), 0);
  // Root reads any file: the loader runs as user nobody, who may reach the
  // folder but not read the file in it.
  chmod(dir_.c_str(), 0755);
  // Status 2 marks a setup that failed, apart from the loader's own 1. BecomeNobody comes before
  // access, since root would pass that check whatever the mode.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (!BecomeNobody()) {
          std::fputs("cannot become user nobody\n", stderr);
          _exit(2);
        }
        if (access(FontPath().c_str(), R_OK) == 0) {
          std::fputs("the font file is readable all the same\n", stderr);
          _exit(2);
        }
        ExpectProgramEnd();
        LoadFont();
      },
      testing::ExitedWithCode(1), "^Fatal Error: Couldn't find file STAKBLOK\\.FNT\n$");
  // Readable again for the test process, which may not be root. The same bytes show that the file
  // was neither deleted nor rewritten.
  chmod(FontPath().c_str(), 0644);
  EXPECT_EQ(ReadFileBytes(FontPath()), std::string(30 * Records, '1'));
}

// Runs the whole program, not LoadFont alone. Both cases must end without a font file: a missing
// one isn't created, an empty one is deleted.
TEST(FontStart, ProgramStopsWithoutItsFont) {
  struct Case {
    const char* name;
    bool emptyFile;
  };
  for (const Case c : {Case{"font file missing", false}, Case{"font file empty", true}}) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.directory = MakeTempDir();
    CopyDataFiles(options.directory);
    WriteScoreFile(options.directory);
    const std::string font = options.directory + "/STAKBLOK.FNT";
    // The shape file keeps the data-directory search at home.
    ASSERT_TRUE(fs::exists(options.directory + "/STAKBLOK.SHP"));
    fs::remove(font);
    if (c.emptyFile) WriteFileBytes(font, "");
    // Answers the wait for a key that follows the error.
    options.keys = "x";
    const RunResult run = RunHeadless(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Fatal Error: Couldn't find file STAKBLOK.FNT\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Loading Font"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(font));
    fs::remove_all(options.directory);
  }
}

// The text is searched for as one piece, so anything printed between "Loading Font..." and "OK."
// fails the test.
TEST(FontStart, ProgramLoadsItsFontOnOneLine) {
  RunOptions options;
  options.keys = "Esc";
  const RunResult run = RunHeadless(options);
  EXPECT_NE(run.out.find("Loading Font...OK.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Fatal Error"), std::string::npos) << run.out;
  fs::remove_all(run.directory);
}

// The shipped font: a source that lost a glyph, or drew one a row off, shows here.
class BuiltFont : public ::testing::Test {
 protected:
  // Loaded once for the suite, as its tests only read the table. FontLoader tests in the same
  // process overwrite FontGlyphs, so nothing loaded earlier can be relied on.
  static void SetUpTestSuite() {
    StartInProcess("", 0, false);
    testing::internal::CaptureStdout();
    LoadBuiltFont();
    testing::internal::GetCapturedStdout();
  }
  // Counts cells of value 1 in the given rows; Ink(c, 5, 5) looks at row 5 alone.
  static int Ink(int code, int fromRow = 1, int toRow = 6) {
    int n = 0;
    for (int column = 1; column <= 5; ++column)
      for (int row = fromRow; row <= toRow; ++row) n += FontGlyphs[code][column][row] == 1;
    return n;
  }
};

// Codes 0 to 32 must be blank and 33 to 127 must have ink, 127 included. Other values than 0 and 1
// fail first, as Ink would not count them.
TEST_F(BuiltFont, EveryPrintableCodeHasInkButTheBlank) {
  for (int code = 0; code <= Records; ++code) {
    for (int column = 1; column <= 5; ++column)
      for (int row = 1; row <= 6; ++row) {
        const int v = FontGlyphs[code][column][row];
        ASSERT_TRUE(v == 0 || v == 1) << "code " << code;
      }
    if (code > 32) EXPECT_GT(Ink(code), 0) << "code " << code << " has no ink";
    else EXPECT_EQ(Ink(code), 0) << "code " << code << " should be blank";
  }
}

// Row 5 is the baseline and row 6 lies below it, so these glyphs need ink in rows 1 and 5 and none
// in row 6.
TEST_F(BuiltFont, CapitalsAndDigitsStandOnOneBaseline) {
  std::string codes = "0123456789";
  for (char c = 'A'; c <= 'Z'; ++c) codes += c;
  for (const char c : codes) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_GT(Ink(c, 1, 1), 0) << "nothing in the top row";
    EXPECT_GT(Ink(c, 5, 5), 0) << "nothing on the baseline";
    EXPECT_EQ(Ink(c, 6, 6), 0) << "ink below the baseline";
  }
}

}  // namespace
