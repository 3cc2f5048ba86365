// Whole runs of the program, headless: menu item 1, the option screens, a
// game, its end, the panel and the score file; and the command-line shape.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "text/number_text.h"
#include "text/text.h"

namespace {

// What a text looks like where the game draws it: rendered here with the
// built font on a black screen, then compared pixel by pixel over a box.
bool ShowsText(const Picture& screen, int x, int y, const std::string& text, int colour, int mode, int left,
               int right) {
  StartInProcess();
  LoadBuiltFont();
  ClearScreen();
  DrawText(x, y, text, colour, mode);
  const Picture expected = Snapshot();
  for (int py = y; py < y + 6; ++py)
    for (int px = left; px <= right; ++px)
      if (screen[py * ScreenWidth + px] != expected[py * ScreenWidth + px]) return false;
  return true;
}

int At(const Picture& screen, int x, int y) { return screen[y * ScreenWidth + x]; }

// The inside colour of grid cell (x, y).
int CellColour(const Picture& screen, int x, int y) { return At(screen, 8 * x + 22 + 3, 8 * y + 4 + 3); }

std::string RecordBytes(const std::string& file, int n) { return file.substr(28 * (n - 1), 28); }

std::string Record(const std::string& name, std::int32_t score) {
  std::string bytes = name + std::string(24 - name.size(), ' ');
  const auto value = static_cast<std::uint32_t>(score);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// Start: the welcome screen ends on a key, "1" starts a game.
constexpr const char* ToTheOptions = "Space 1 ";

}  // namespace

// Every piece the vertical bar (shape 9, weight 3), dropped five times in
// structure 3 at Normal speed with no random squares.
TEST(WholeGame, DroppedBarsScoreAndEnterTheTables) {
  RunOptions options;
  options.args = {"9"};
  options.keys = std::string(ToTheOptions) +
                 "Enter Enter Enter "
                 "shot play.png "
                 "Down Down Down Down Down "
                 "shot over.png Space Up Enter "
                 "shot panel.png x "
                 "\"ANN\" Enter";
  const RunResult run = RunHeadless(options);
  ASSERT_EQ(run.status, 0) << run.err;

  const Picture play = ReadPicture(run.directory + "/play.png");
  ASSERT_FALSE(play.empty());
  EXPECT_TRUE(ShowsText(play, 285, 15, " 9  ", 1, 2, 285, 319));
  EXPECT_TRUE(ShowsText(play, 240, 90, " 0", 3, 2, 240, 300));
  EXPECT_TRUE(ShowsText(play, 250, 55, "Normal", 3, 2, 250, 300));
  for (int y = 2; y <= 5; ++y) EXPECT_EQ(CellColour(play, 10, y), 2) << y;  // the green bar

  const Picture over = ReadPicture(run.directory + "/over.png");
  ASSERT_FALSE(over.empty());
  EXPECT_TRUE(ShowsText(over, 108, 90, "The Game Is Over!", 6, 0, 100, 220));
  EXPECT_TRUE(ShowsText(over, 108, 100, "Press enter...", 6, 0, 100, 220));
  // The landing shown before the end: 5 landings of 27 and drops of 20, 16,
  // 12 and 8; the fifth drop ended the game and earned nothing.
  EXPECT_TRUE(ShowsText(over, 240, 90, " 191", 3, 2, 240, 270));
  for (int y = 6; y <= 21; ++y) {
    if (y >= 10 && y <= 13) continue;  // under the message
    EXPECT_EQ(CellColour(over, 10, y), 6) << y;
  }
  for (int y = 1; y <= 5; ++y) EXPECT_EQ(CellColour(over, 9, y), 0) << y;

  // Space and Up did not end the message; Enter brought the panel.
  const Picture panel = ReadPicture(run.directory + "/panel.png");
  ASSERT_FALSE(panel.empty());
  struct Line {
    int y;
    std::int64_t value;
    int colour;
  };
  // 191 + floor(191 x 8 / 83) = 18 + 0 lines + round(191 x 0.004) = 1 + 0.
  const Line lines[] = {{70, 191, 4}, {80, 18, 6}, {90, 0, 6}, {100, 1, 6}, {110, 0, 6}, {130, 210, 4}};
  for (const Line& line : lines)
    EXPECT_TRUE(ShowsText(panel, 210, line.y, NumberTextRight(line.value, 7), line.colour, 0, 200, 257))
        << "value " << line.value;
  EXPECT_TRUE(ShowsText(panel, 70, 110, "+ Random Shapes Bonus", 6, 0, 64, 200));
  EXPECT_EQ(At(panel, 58, 62), 1);
  EXPECT_EQ(At(panel, 60, 122), 9);

  // The name went into structure 3's table and the overall table.
  const std::string scores = ReadFileBytes(run.directory + "/STAKBLOK.HSC");
  ASSERT_EQ(scores.size(), 71u * 28u);
  EXPECT_EQ(RecordBytes(scores, 31), Record("ANN", 210));
  EXPECT_EQ(RecordBytes(scores, 32), Record("no name", 0));
  EXPECT_EQ(RecordBytes(scores, 1), Record("ANN", 210));
  EXPECT_EQ(RecordBytes(scores, 41), Record("no name", 0));
  // The menu came back, drawn anew.
  EXPECT_TRUE(ShowsText(run.screen, 80, 78, "[1] Play the Game", 9, 0, 70, 200));
}

// A shape file of nine records: shapes 1 to 8 and 10 onwards hold no square
// (10 onwards are missing), shape 9 is a 5 x 5 block. Structure 3 draws 9 to
// 15, so most pieces are empty: they fall out of the grid and land there,
// and the blocks pile up until one has no room. Fastest, no keys in play.
TEST(WholeGame, EmptyShapesLandOutOfTheGridAndTheBlocksEndTheGame) {
  std::string shapes;
  for (int r = 1; r <= 9; ++r) {
    shapes += r == 9 ? std::string(25, '1') : std::string(25, '0');
    shapes += r == 9 ? std::string("\x02\x00", 2) : std::string("\x01\x00", 2);
  }
  RunOptions options;
  options.directory = MakeTempDir();
  CopyDataFiles(options.directory);
  WriteScoreFile(options.directory);
  WriteFileBytes(options.directory + "/STAKBLOK.SHP", shapes);
  options.clock = 40000;
  options.keys = std::string(ToTheOptions) + "Enter Down Down Enter Enter wait 600 shot over.png Enter x \"Z\" Enter";
  options.timeoutSeconds = 120;
  const RunResult run = RunHeadless(options);
  ASSERT_EQ(run.status, 0) << run.err;

  const Picture over = ReadPicture(run.directory + "/over.png");
  ASSERT_FALSE(over.empty());
  EXPECT_TRUE(ShowsText(over, 108, 90, "The Game Is Over!", 6, 0, 100, 220));
  // Four blocks settled in rows 2 to 21 of columns 8 to 12; the fifth stands
  // green at the start, over the top one. Nothing else anywhere in the well.
  for (int x = 2; x <= 19; ++x) {
    for (int y = 1; y <= 21; ++y) {
      if (y >= 10 && y <= 13 && x >= 10) continue;  // under the message box
      const bool block = x >= 8 && x <= 12;
      const int expected = block ? (y <= 5 ? 2 : 6) : 0;
      EXPECT_EQ(CellColour(over, x, y), expected) << x << "," << y;
    }
  }
  // The total in the tables: landings of 18 for each of the 5 blocks and 6
  // for each empty piece, then Fastest's bonuses. Some count of empty pieces
  // gives exactly the total stored.
  const std::string scores = ReadFileBytes(run.directory + "/STAKBLOK.HSC");
  ASSERT_EQ(scores.size(), 71u * 28u);
  const std::string record = RecordBytes(scores, 31);
  EXPECT_EQ(record.substr(0, 24), "Z" + std::string(23, ' '));
  std::int32_t total = 0;
  for (int i = 0; i < 4; ++i) total |= static_cast<std::int32_t>(static_cast<unsigned char>(record[24 + i])) << (8 * i);
  bool explained = false;
  int empties = -1;
  for (int e = 0; e < 1000 && !explained; ++e) {
    const long double score = 5 * 18 + 6 * e;
    const long double level = std::floor(score * (8.0L / 83));
    const long double speed = std::nearbyint(score * static_cast<long double>(0.29f));
    if (score + level + speed == total) explained = true, empties = e;
  }
  EXPECT_TRUE(explained) << "total " << total;
  EXPECT_GT(empties, 0);
  EXPECT_EQ(RecordBytes(scores, 1), record);
}

TEST(WholeGame, CommandLineNumberForcesTheShape) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;       // the next-shape number, or nullptr for a random one
    int shape;               // the cells of the piece at its start, or 0
  };
  const Case cases[] = {
      {{"12"}, " 12  ", 12},
      {{"2.5"}, " 2.5  ", 2},
      {{"44"}, " 44  ", 44},
      {{"0"}, nullptr, 0},
      {{"45"}, nullptr, 0},
      {{"WORD"}, nullptr, 0},
      {{}, nullptr, 0},
      {{"1E400"}, nullptr, 0},
  };
  // The built shapes' start patterns (box at column 8, row 1).
  const std::vector<std::pair<int, int>> domino = {{10, 3}, {11, 3}};                  // shape 2
  const std::vector<std::pair<int, int>> sOfFour = {{10, 3}, {11, 3}, {9, 4}, {10, 4}};  // shape 12
  for (const Case& c : cases) {
    RunOptions options;
    options.args = c.args;
    options.keys = std::string(ToTheOptions) + "Enter Enter Enter shot play.png";
    const RunResult run = RunHeadless(options);
    const std::string what = c.args.empty() ? "(nothing)" : c.args[0];
    ASSERT_EQ(run.status, 0) << what << run.err;
    const Picture play = ReadPicture(run.directory + "/play.png");
    ASSERT_FALSE(play.empty()) << what;
    if (c.shown != nullptr) {
      EXPECT_TRUE(ShowsText(play, 285, 15, c.shown, 1, 2, 285, 319)) << what;
    } else {
      bool random = false;
      for (int n = 9; n <= 15; ++n) random = random || ShowsText(play, 285, 15, NumberText(std::int64_t{n}) + "  ", 1, 2, 285, 319);
      EXPECT_TRUE(random) << what;
    }
    int green = 0;
    for (int x = 8; x <= 12; ++x)
      for (int y = 1; y <= 5; ++y) green += CellColour(play, x, y) == 2;
    if (c.shape == 2 || c.shape == 12) {
      const auto& cells = c.shape == 2 ? domino : sOfFour;
      for (auto [x, y] : cells) EXPECT_EQ(CellColour(play, x, y), 2) << what << " " << x << "," << y;
      EXPECT_EQ(green, static_cast<int>(cells.size())) << what;
    }
    if (c.shape == 44) {
      EXPECT_EQ(green, 16) << what;  // the frame of sixteen
    }
  }
}
