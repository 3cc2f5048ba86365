// The recordings kept in tests/replay/recordings verify, with the totals
// they were recorded with, whatever has changed since.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recording/replay_file.h"
#include "replay_support.h"
#include "support/headless_run.h"

namespace fs = std::filesystem;

namespace {

const std::string Recordings = std::string(STAKBLOK_SOURCE_DIR) + "/tests/replay/recordings/";

// The verdict lines of each file, in order.
std::map<std::string, std::string> ExpectedVerdicts() {
  std::map<std::string, std::string> verdicts;
  std::istringstream lines(ReadFileBytes(Recordings + "verdicts.txt"));
  for (std::string line; std::getline(lines, line);) verdicts[line.substr(0, line.find(':'))] += line + "\n";
  return verdicts;
}

std::vector<ReplayGame> Games(const std::string& name) {
  std::vector<ReplayGame> games;
  std::string why;
  EXPECT_TRUE(ParseReplay(ReadFileBytes(Recordings + name), games, why)) << name << ": " << why;
  return games;
}

TEST(KeptRecordings, EachVerifiesWithItsTotals) {
  const std::map<std::string, std::string> verdicts = ExpectedVerdicts();
  ASSERT_GE(verdicts.size(), 9u);
  const std::string folder = MakeTempDir();
  CopyDataFiles(folder);
  for (const auto& [name, expected] : verdicts) {
    fs::copy_file(Recordings + name, folder + "/" + name);
    const Outcome outcome = RunProgram(folder, {"--verify", name});
    EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, expected) << name;
  }
}

TEST(KeptRecordings, AreTheKindsTheySayTheyAre) {
  // One of each structure, the earlier format, turned shapes carried into a
  // second game, and a game ended by closing the window.
  for (int s = 1; s <= 6; ++s) {
    const std::vector<ReplayGame> games = Games("structure-" + std::to_string(s) + ".sbr");
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].structure, s);
    EXPECT_EQ(games[0].end, ReplayEnd::BackToMenu);
    EXPECT_TRUE(games[0].enteredTable);
  }
  for (const char* name : {"two-games.sbr", "format-1-two-games.sbr"}) {
    const std::vector<ReplayGame> games = Games(name);
    ASSERT_EQ(games.size(), 2u) << name;
    EXPECT_TRUE(games[0].changedShapes.empty()) << name;
    EXPECT_FALSE(games[1].changedShapes.empty()) << name;
  }
  EXPECT_EQ(Games("format-1-two-games.sbr")[0].format, 1);
  EXPECT_EQ(Games("two-games.sbr")[0].format, ReplayFormatVersion);
  const std::vector<ReplayGame> closed = Games("window-closed.sbr");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].end, ReplayEnd::ProgramEnded);
}

}  // namespace
