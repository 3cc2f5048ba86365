// Recordings made by hand from a real one, as someone who wants a score
// that was never played would make them: each is refused or judged for
// what it is, in one clear line, and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "game/shapes.h"
#include "recording/replay_file.h"
#include "replay_support.h"
#include "support/densest_recording.h"
#include "support/headless_run.h"

namespace {

// The 25 cells of a shape, row by row, as a recording holds them.
std::string CellsOf(const Shape& shape) {
  std::string cells;
  for (int row = 1; row <= ShapeBoxSize; ++row)
    for (int column = 1; column <= ShapeBoxSize; ++column) cells += static_cast<char>(shape.ShapeCells[column][row]);
  return cells;
}

// A quarter turn of a shape's cells (row by row), as the Up key turns a
// piece: the cell at column a, row b comes from column 6 - b, row a.
std::string Turned(const std::string& cells) {
  std::string turned(cells.size(), '\0');
  for (int a = 1; a <= ShapeBoxSize; ++a)
    for (int b = 1; b <= ShapeBoxSize; ++b) turned[(b - 1) * 5 + (a - 1)] = cells[(a - 1) * 5 + (ShapeBoxSize - b)];
  return turned;
}

class ForgedRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult recorded = RecordTwoGames();
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    folder_ = recorded.directory;
    std::string why;
    ASSERT_TRUE(ParseReplay(ReadFileBytes(folder_ + "/game.sbr"), games_, why)) << why;
    ASSERT_EQ(games_.size(), 2u);
    ASSERT_FALSE(games_[1].changedShapes.empty()) << "the first game turned shapes";
    const std::string file = ReadFileBytes(folder_ + "/STAKBLOK.SHP");
    FillShapeTable(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    for (int r = 1; r <= ShapeCount; ++r) loaded_[r] = CellsOf(ShapeTable[r]);
  }

  // The game's answers edited, written back into it.
  static void EditAnswers(ReplayGame& game, void (*edit)(ReplayAnswers&)) {
    ReplayAnswers answers;
    std::string why;
    ASSERT_TRUE(DecodeAnswers(game, answers, why)) << why;
    edit(answers);
    game.answers = EncodeAnswers(answers, game.firstTick);
  }

  std::string folder_;
  std::vector<ReplayGame> games_;
  std::string loaded_[ShapeCount + 1];
};

struct Forgery {
  std::string what;
  std::string name;  // the file's name
  std::vector<ReplayGame> games;
  int status;
  std::string said;  // in the one line of the verdict or the refusal
};

TEST_F(ForgedRecording, EachIsJudgedForWhatItIsInOneLineAndWritesNothing) {
  const ReplayGame& second = games_[1];  // begins with shapes the first turned
  const ChangedShape& turned = second.changedShapes[0];
  // A shape other than the turned one that none of whose turns gives the
  // turned one's cells.
  int other = 0;
  for (int r = 1; r <= ShapeCount && other == 0; ++r) {
    std::string cells = loaded_[r];
    bool isTurn = false;
    for (int k = 0; k < 4; ++k, cells = Turned(cells)) isTurn |= cells == turned.cells;
    if (!isTurn) other = r;
  }
  ASSERT_NE(other, 0);

  std::vector<Forgery> forgeries;
  {
    ReplayGame g = second;
    g.changedShapes[0].cells[12] ^= 1;
    forgeries.push_back({"a changed shape that is no turn", "no-turn.sbr", {g}, 2,
                         "game 1: shape " + std::to_string(turned.shape) + " is no turn"});
  }
  {
    ReplayGame g = second;
    g.changedShapes[0].shape = static_cast<std::uint8_t>(other);
    g.changedShapes.erase(std::remove_if(g.changedShapes.begin() + 1, g.changedShapes.end(),
                                         [&](const ChangedShape& s) { return s.shape == other; }),
                          g.changedShapes.end());
    forgeries.push_back({"a turn of another shape", "other-shape.sbr", {g}, 2,
                         "game 1: shape " + std::to_string(other) + " is no turn"});
  }
  {
    ReplayGame g = second;
    g.changedShapes.push_back(g.changedShapes[0]);
    forgeries.push_back({"one shape changed twice", "twice.sbr", {g}, 2, "is changed twice"});
  }
  {
    // Each game on its own could have been played, but the second does not
    // begin where the first ended.
    std::vector<ReplayGame> both = games_;
    ChangedShape& shape = both[1].changedShapes[0];
    shape.cells = Turned(shape.cells);
    if (shape.cells == loaded_[shape.shape]) shape.cells = Turned(shape.cells);
    forgeries.push_back({"continuity between two games broken", "broken.sbr", both, 2,
                         "game 2 does not begin with shape " + std::to_string(shape.shape) + " as game 1 left it"});
  }
  {
    ReplayGame g = games_[0];
    g.speedName = "\n: verified\n";
    forgeries.push_back({"control bytes in the speed name", "speed.sbr", {g}, 1,
                         "recorded structure 3, speed \\x0A: verified\\x0A, "});
  }
  {
    // Fields that are not printed, or that change nothing when played: the
    // game verifies, and none of their bytes reaches the terminal.
    ReplayGame g = games_[0];
    g.programVersion = "1.1\x1b[2J";
    g.commandTail = "\x1b]0;owned\x07";
    forgeries.push_back({"control bytes in the version and the command tail", "fields.sbr", {g}, 0,
                         "fields.sbr: structure 3, speed Normal, random squares 0, total " +
                             std::to_string(g.total) + ": verified"});
  }
  forgeries.push_back({"control bytes in the file's name", "a\n\x1b[1mb.sbr", {games_[0]}, 0,
                       "a\\x0A\\x1B[1mb.sbr: structure 3, "});
  {
    ReplayGame g = games_[0];
    g.firstTick = std::numeric_limits<std::int64_t>::max();
    forgeries.push_back({"the largest first tick", "first-tick.sbr", {g}, 2, "game 1: the clock runs backwards"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) { a.clock[6].tick = a.clock[5].tick - 2; });
    forgeries.push_back({"a clock that runs backwards", "backwards.sbr", {g}, 2, "game 1: the clock runs backwards"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) { a.keys[3].tick = a.keys[2].tick - 1; });
    forgeries.push_back({"a key typed before the one before it", "key-back.sbr", {g}, 2,
                         "game 1: the clock runs backwards (key 4)"});
  }

  // Faster than play: each refused before a key is played.
  {
    // The description's pages turned at a thousand keys a second.
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) {
      std::vector<KeyAnswer> turns;
      for (int k = 0; k < 300; ++k) turns.push_back({0, std::string(k % 2 == 0 ? "\0P" : "\0H", 2), a.keys[4].tick + k * 10 / 182});
      a.keys.insert(a.keys.begin() + 4, turns.begin(), turns.end());
      for (std::size_t k = 4 + turns.size(); k < a.keys.size(); ++k) a.keys[k].tick += 300 * 10 / 182;
    });
    forgeries.push_back({"a thousand keys a second", "fast-keys.sbr", {g}, 2, "game 1: more than 64 keys in a second"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) { a.clock[6].reads = 5000; });
    forgeries.push_back({"a tick read 5000 times", "clock.sbr", {g}, 2, "game 1: more clock readings in a tick"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) { a.keys[3].emptyPolls = 1'000'000; });
    forgeries.push_back({"a million polls between two keys", "polls.sbr", {g}, 2, "game 1: more polls between two keys"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) { a.trailingEmptyPolls = ReplayMaxEmptyPolls; });
    forgeries.push_back({"polls without end after the last key", "trailing.sbr", {g}, 2,
                         "game 1: more polls after the last key"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) {
      for (std::uint64_t k = 1; k <= 5000; ++k) a.traps.push_back({a.traps.back().check + k, 2});
    });
    forgeries.push_back({"F2 pressed 5000 times", "traps.sbr", {g}, 2, "game 1: more F1 and F2 presses"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) { a.scoreReads.resize(17, a.scoreReads[0]); });
    forgeries.push_back({"the score file read 17 times", "reads.sbr", {g}, 2, "game 1: more score file reads"});
  }
  {
    ReplayGame g = games_[0];
    EditAnswers(g, [](ReplayAnswers& a) {
      for (ClockRun& run : a.clock) run.reads = 1;
      a.checkpoints.resize(a.clock.size() + 2, a.checkpoints.back());
    });
    forgeries.push_back({"more landings than clock readings", "landings.sbr", {g}, 2,
                         "game 1: more pieces landed than the clock was read"});
  }

  // The second game of the run was cut off by the program's end: no game
  // can come after it.
  forgeries.push_back({"a game after the one that ended the program", "after-end.sbr", {games_[1], games_[0]}, 2,
                       "game 2 follows a game that ended the program"});

  for (const Forgery& f : forgeries) WriteFileBytes(folder_ + "/" + f.name, EncodeReplay(f.games));
  const auto before = Contents(folder_);
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    const Outcome outcome = RunProgram(folder_, {"--verify", f.name});
    EXPECT_EQ(outcome.status, f.status) << outcome.out << outcome.err;
    const std::string& said = f.status == 2 ? outcome.err : outcome.out;
    EXPECT_NE(said.find(f.said), std::string::npos) << said;
    // One line, and not a byte of it that a terminal would act on.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(std::none_of(said.begin(), said.end() - 1, [](char c) { return c >= 0 && c < 0x20; })) << said;
    EXPECT_EQ((f.status == 2 ? outcome.out : outcome.err), "") << "nothing else is said";
    if (f.status == 2) {
      EXPECT_EQ(said.find("stakblok: "), 0u) << said;
    }
    if (f.status != 0) {
      EXPECT_EQ(outcome.out.find(": verified\n"), std::string::npos) << outcome.out;
    }
  }
  EXPECT_EQ(Contents(folder_), before);
}

TEST(ForcedShape, TheVerdictNamesIt) {
  RunOptions options;
  options.keys = "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1 Down wait 1 Down wait 1 Down wait 1 Left Down wait 2\n";
  options.args = {"--record", "forced.sbr", "22"};
  const RunResult recorded = RunHeadless(options);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const Outcome outcome = RunProgram(recorded.directory, {"--verify", "forced.sbr"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("forced.sbr: structure 3, speed Normal, random squares 0, forced shape 22, total ", 0), 0u)
      << outcome.out;
}

TEST(RecordedPace, KeysAtTheMostAKeyboardGivesAreVerified) {
  // The description's pages turned as fast as the bound allows, a key
  // every 17 ms (64 keys take 1.07 s, more than 19 ticks), for half a
  // minute: the play verifies.
  RunOptions options;
  options.keys = "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1 F1 wait 0.1\n";
  for (int k = 0; k < 900; ++k) options.keys += k % 2 == 0 ? "Down wait 0.017\n" : "Up wait 0.017\n";
  options.keys += "Esc wait 1 Down wait 1\n";
  options.args = {"--record", "pages.sbr"};
  const RunResult recorded = RunHeadless(options);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const Outcome outcome = RunProgram(recorded.directory, {"--verify", "pages.sbr"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(": verified"), std::string::npos) << outcome.out;
}

TEST(DensestRecording, TakesMemoryInProportionToItsSize) {
  // The densest file there can be, read whole and checked, then played
  // until the game goes another way.
  const RunResult recorded = RecordTwoGames();
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::vector<ReplayGame> games;
  std::string why;
  ASSERT_TRUE(ParseReplay(ReadFileBytes(recorded.directory + "/game.sbr"), games, why)) << why;
  const std::string file = DensestRecording(games[0]);
  WriteFileBytes(recorded.directory + "/dense.sbr", file);
  ASSERT_TRUE(ParseReplay(file, games, why)) << why;

  const Outcome small = RunProgram(recorded.directory, {"--verify", "game.sbr"});
  ASSERT_EQ(small.status, 0) << small.err;
  const Outcome big = RunProgram(recorded.directory, {"--verify", "dense.sbr"});
  EXPECT_EQ(big.status, 1) << big.out << big.err;
  const long fileKilobytes = static_cast<long>(file.size() / 1024);
  RecordProperty("file_kb", std::to_string(fileKilobytes));
  RecordProperty("peak_kb", std::to_string(big.peakKilobytes));
  RecordProperty("program_kb", std::to_string(small.peakKilobytes));
  // The program's own, and no more than a few times the file's size.
  EXPECT_LE(big.peakKilobytes, small.peakKilobytes + 4 * fileKilobytes)
      << "a file of " << fileKilobytes << " KB took " << big.peakKilobytes << " KB; a small one "
      << small.peakKilobytes << " KB";
}

}  // namespace
