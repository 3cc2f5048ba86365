// The shape file: its records, the loader's messages and failure, and the
// shapes that the game ships.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game/shapes.h"
#include "game_fixture.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "shared/data_file.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/recording_backend.h"

namespace fs = std::filesystem;

namespace {

std::string Record(const std::string& cells, unsigned char low, unsigned char high) {
  std::string record = cells;
  record.resize(25, '0');
  record += static_cast<char>(low);
  record += static_cast<char>(high);
  return record;
}

void Fill(const std::string& bytes) {
  FillShapeTable(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<std::pair<int, int>> Squares(int shape) {
  std::vector<std::pair<int, int>> squares;
  for (int row = 1; row <= 5; ++row)
    for (int column = 1; column <= 5; ++column)
      if (ShapeTable[shape].ShapeCells[column][row] != 0) squares.emplace_back(column, row);
  return squares;
}

std::string BuiltShapes() { return ReadFileBytes(BuildDir() + "/STAKBLOK.SHP"); }

}  // namespace

TEST(ShapeRecords, CellsAreReadRowByRowAndDigitsCountForTheirValue) {
  // Characters 7, 8, 9 and 13: row 2, columns 2 to 4, and row 3, column 3.
  std::string cells(25, '0');
  cells[6] = cells[7] = cells[8] = cells[12] = '1';
  std::string odd(25, '0');
  odd[0] = ' ';   // a blank
  odd[1] = 'X';   // a letter
  odd[2] = '5';   // another digit
  odd[24] = '1';
  Fill(Record(cells, 3, 0) + Record(odd, 0xFE, 0xFF));

  EXPECT_EQ(ShapePicture(1), ".....\n.###.\n..#..\n.....\n.....");
  EXPECT_EQ(ShapeTable[1].ShapeWeight, 3);
  EXPECT_EQ(ShapeTable[2].ShapeCells[1][1], 0);
  EXPECT_EQ(ShapeTable[2].ShapeCells[2][1], 0);
  EXPECT_EQ(ShapeTable[2].ShapeCells[3][1], 5);
  EXPECT_EQ(ShapeTable[2].ShapeCells[5][5], 1);
  EXPECT_EQ(ShapeTable[2].ShapeWeight, -2);
}

TEST(ShapeRecords, WeightsAreLittleEndianSixteenBits) {
  struct Case {
    unsigned char low, high;
    int weight;
  };
  const Case cases[] = {{0xFE, 0xFF, -2}, {0x01, 0x00, 1}, {0x00, 0x01, 256},
                        {0xFF, 0x7F, 32767}, {0x00, 0x80, -32768}, {0x01, 0x80, -32767}};
  for (const Case& c : cases) {
    Fill(Record("1", c.low, c.high));
    EXPECT_EQ(ShapeTable[1].ShapeWeight, c.weight) << int(c.low) << " " << int(c.high);
  }
}

TEST(ShapeRecords, ShortFileLeavesTheMissingShapesEmptyWithWeightZero) {
  Fill(BuiltShapes());  // something in every entry first
  // Two whole records and a third cut inside its cells.
  Fill(Record("1", 4, 0) + Record("01", 5, 0) + std::string("0010"));
  EXPECT_EQ(Squares(1).size(), 1u);
  EXPECT_EQ(ShapeTable[2].ShapeWeight, 5);
  EXPECT_EQ(Squares(3), (std::vector<std::pair<int, int>>{{3, 1}}));
  EXPECT_EQ(ShapeTable[3].ShapeWeight, 0);
  for (int shape = 4; shape <= ShapeCount; ++shape) {
    EXPECT_TRUE(Squares(shape).empty()) << shape;
    EXPECT_EQ(ShapeTable[shape].ShapeWeight, 0) << shape;
  }
}

TEST(ShapeRecords, OnlyTheFirst44RecordsAreRead) {
  std::string bytes = BuiltShapes();
  ASSERT_EQ(bytes.size(), 44u * 27u);
  Fill(bytes);
  const std::string picture = ShapePicture(44);
  Fill(bytes + Record("1111111111111111111111111", 9, 9));
  EXPECT_EQ(ShapePicture(44), picture);
  EXPECT_EQ(ShapeTable[0].ShapeWeight, 0);  // entry 0 stays unused
}

TEST(ShapeAccess, NumbersAreRoundedHalfToEvenAndOutsideReadsEmpty) {
  struct Case {
    long double number;
    int index;
  };
  const Case cases[] = {{1, 1}, {2.5L, 2}, {3.5L, 4}, {44, 44}, {44.4L, 44}, {44.5L, 44}, {0.5L, 0},
                        {0, 0}, {45, 0}, {-3, 0}, {1e30L, 0}, {NAN, 0}, {INFINITY, 0}};
  for (const Case& c : cases) EXPECT_EQ(ShapeIndex(c.number), c.index) << static_cast<double>(c.number);

  Fill(BuiltShapes());
  EXPECT_EQ(ShapeCell(9, 3, 2), 1);
  EXPECT_EQ(ShapeCell(9, 0, 2), 0);
  EXPECT_EQ(ShapeCell(9, 3, 6), 0);
  EXPECT_EQ(ShapeCell(60, 3, 3), 0);
  EXPECT_EQ(ShapeWeightOf(60), 0);
  SetShapeCell(0, 3, 3, 1);  // no entry: nothing is written
  SetShapeCell(9, 6, 3, 1);
  EXPECT_EQ(ShapeTable[0].ShapeCells[3][3], 0);
  EXPECT_EQ(ShapePicture(9), ".....\n..#..\n..#..\n..#..\n..#..");
}

// The shipped shapes: what the structure texts promise of each range.
TEST(ShippedShapes, RangesHoldWhatTheStructuresPromise) {
  Fill(BuiltShapes());
  for (int shape = 1; shape <= ShapeCount; ++shape) {
    ASSERT_FALSE(Squares(shape).empty()) << "shape " << shape << " has no square";
    for (auto [column, row] : Squares(shape)) EXPECT_EQ(ShapeTable[shape].ShapeCells[column][row], 1);
  }
  for (int shape = 1; shape <= 8; ++shape) EXPECT_LE(Squares(shape).size(), 3u) << shape;
  // 9 to 15: the seven different four-square shapes, compared in all four
  // turns and placed anywhere in the box.
  auto normalised = [](std::vector<std::pair<int, int>> squares) {
    int minColumn = 9, minRow = 9;
    for (auto [c, r] : squares) minColumn = std::min(minColumn, c), minRow = std::min(minRow, r);
    for (auto& [c, r] : squares) c -= minColumn, r -= minRow;
    std::sort(squares.begin(), squares.end());
    return squares;
  };
  std::set<std::vector<std::pair<int, int>>> seen;
  for (int shape = 9; shape <= 15; ++shape) {
    std::vector<std::pair<int, int>> squares = Squares(shape);
    ASSERT_EQ(squares.size(), 4u) << shape;
    std::vector<std::pair<int, int>> turns[4];
    for (auto& turn : turns) {
      turn = normalised(squares);
      for (auto& [c, r] : squares) std::tie(c, r) = std::make_pair(r, 6 - c);
    }
    const auto smallest = *std::min_element(std::begin(turns), std::end(turns));
    EXPECT_TRUE(seen.insert(smallest).second) << "shape " << shape << " repeats another";
    // Four-square shapes are all joined side to side.
    for (auto [c, r] : Squares(shape)) {
      int neighbours = 0;
      for (auto [c2, r2] : Squares(shape)) neighbours += std::abs(c - c2) + std::abs(r - r2) == 1;
      EXPECT_GE(neighbours, 1) << shape;
    }
  }
}

TEST(ShippedShapes, WeightsRiseWithTheRanges) {
  Fill(BuiltShapes());
  const int ranges[][2] = {{1, 8}, {9, 15}, {16, 26}, {27, 37}, {38, 44}};
  int previousMax = 0;
  for (auto [first, last] : ranges) {
    int low = 1 << 15, high = -(1 << 15);
    for (int shape = first; shape <= last; ++shape) {
      low = std::min<int>(low, ShapeTable[shape].ShapeWeight);
      high = std::max<int>(high, ShapeTable[shape].ShapeWeight);
    }
    EXPECT_GE(low, 1);
    EXPECT_GE(low, previousMax) << "range " << first << " to " << last;
    EXPECT_GT(high, previousMax) << "range " << first << " to " << last;
    previousMax = high;
  }
  // The four-square shapes all weigh 3: 27 points a landing.
  for (int shape = 9; shape <= 15; ++shape) EXPECT_EQ(ShapeTable[shape].ShapeWeight, 3);
}

// LoadShapes itself, in a child process: its failure ends the program.
class LoadShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    WorkingDir = dir_ + "/";
  }
  void TearDown() override {
    WorkingDir.clear();
    fs::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(LoadShapesTest, LoadsAndSaysSo) {
  WriteFileBytes(dir_ + "/STAKBLOK.SHP", BuiltShapes());
  // The console is the standard output; it is sent to stderr to be checked.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        StartInProcess("", 0, false);
        for (Shape& shape : ShapeTable) shape = Shape{};
        LoadShapes();
        std::fprintf(stderr, "[%d %d]", ShapeTable[9].ShapeCells[3][5], ShapeTable[44].ShapeWeight);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^Loading StakBlok Shapes\\.\\.\\.OK\\.\n\\[1 9\\]$");
}

TEST_F(LoadShapesTest, EmptyFileIsReportedWaitsForAKeyAndIsDeleted) {
  WriteFileBytes(dir_ + "/STAKBLOK.SHP", "");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        StartInProcess("x", 0, false);
        ExpectProgramEnd();
        LoadShapes();
      },
      ::testing::ExitedWithCode(1), "^Fatal Error: Couldn't find file STAKBLOK.SHP\n$");
  EXPECT_FALSE(fs::exists(dir_ + "/STAKBLOK.SHP"));
}

// Ending the program while the failure waits for its key (the window
// closed, Ctrl+C) must not leave the empty file behind either.
TEST_F(LoadShapesTest, EndedDuringTheWaitForAKeyTheEmptyFileIsGone) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "Ctrl+C" : "the window closed");
    WriteFileBytes(dir_ + "/STAKBLOK.SHP", "");
    EXPECT_EXIT(
        {
          dup2(2, 1);
          // Without a key the first poll ends the run as closing the window
          // does; with a long wait, Ctrl+C arrives during it instead.
          StartInProcess(interrupted ? "wait 60 x" : "", 0, false);
          ExpectProgramEnd();
          RecordingBackend recording;
          if (interrupted) recording.onIdle = [] { RequestEnd(); };
          LoadShapes();
        },
        ::testing::ExitedWithCode(1), "^Fatal Error: Couldn't find file STAKBLOK.SHP\n$");
    EXPECT_FALSE(fs::exists(dir_ + "/STAKBLOK.SHP"));
  }
}

TEST_F(LoadShapesTest, MissingFileIsReportedAfterAKeyAndNotCreated) {
  // The virtual time of the script's wait has passed when the program ends:
  // it waited for the key.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        StartInProcess("wait 2 x", 0, false);
        ExpectProgramEnd();
        AddExitHook([] {
          std::fprintf(stderr, "elapsed %.0Lf", InProcessElapsed());
          std::fflush(stderr);
        });
        LoadShapes();
      },
      ::testing::ExitedWithCode(1), "^Fatal Error: Couldn't find file STAKBLOK.SHP\nelapsed 2$");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoadShapesTest, ADirectoryInThePlaceOfTheFileIsMissingAndStaysThere) {
  fs::create_directory(dir_ + "/STAKBLOK.SHP");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        StartInProcess("x", 0, false);
        ExpectProgramEnd();
        LoadShapes();
      },
      ::testing::ExitedWithCode(1), "Fatal Error: Couldn't find file STAKBLOK.SHP");
  EXPECT_TRUE(fs::is_directory(dir_ + "/STAKBLOK.SHP"));
}
