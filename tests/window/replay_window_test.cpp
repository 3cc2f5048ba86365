// A game played in the real window, held back by SIGSTOP pauses at the
// Fastest speed, is saved in the replays folder, verifies headless with the
// total it entered into the table, and plays back in the window to the same
// last picture. While it plays back, the window's title says what and how.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <filesystem>
#include <regex>
#include <unistd.h>

#include "own_display.h"
#include "platform/posix/screenshot.h"
#include "recording/replay_file.h"
#include "support/headless_run.h"

namespace {

namespace fs = std::filesystem;

class ReplayWindowTest : public OwnDisplay {
 protected:
  pid_t Start(const std::string& directory, const std::vector<std::string>& arguments, const std::string& log) {
    Launch launch = WindowGame(directory, arguments);
    launch.output = directory + "/" + log + ".out";
    launch.error = directory + "/" + log + ".err";
    return StartProgram(launch);
  }
  unsigned long Window(const std::string& directory, const std::string& log, pid_t pid) {
    if (!WaitForText(directory + "/" + log + ".err", "stakblok: first frame at", 20)) return 0;
    const unsigned long window = FindWindowOf(client_, pid, 10);
    if (window != 0) FocusWindow(client_, window);
    return window;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"key", "--delay", "120"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ASSERT_EQ(Xdotool(server_.display, arguments), 0);
  }
  // Waits until the first entry of the overall table and of structure 3's
  // table bears this name: the game has taken every key of its name.
  bool WaitForEntry(const std::string& directory, const std::string& name, double timeoutSeconds) {
    const std::string field = name + std::string(24 - name.size(), ' ');
    const auto entered = [&] {
      const std::string table = ReadFileBytes(directory + "/STAKBLOK.HSC");
      return table.size() >= 31u * 28 && table.compare(0, 24, field) == 0 && table.compare(30 * 28, 24, field) == 0;
    };
    const double deadline = MonotonicNow() + timeoutSeconds;
    while (!entered()) {
      if (MonotonicNow() > deadline) return false;
      usleep(20000);
    }
    return true;
  }
  // Waits until the window's title is `expected`; the last title seen.
  std::string WaitForTitle(unsigned long window, const std::string& expected, double timeoutSeconds) {
    const double deadline = MonotonicNow() + timeoutSeconds;
    std::string title = WindowTitle(client_, window);
    while (title != expected && MonotonicNow() < deadline) {
      usleep(20000);
      title = WindowTitle(client_, window);
    }
    return title;
  }
};

TEST_F(ReplayWindowTest, AHeldBackGameIsSavedVerifiesAndPlaysBackToTheSamePicture) {
  REQUIRE_XDOTOOL();
  const std::string directory = MakeTempDir();
  CopyDataFiles(directory);
  WriteScoreFile(directory);

  const pid_t pid = Start(directory, {}, "game");
  const unsigned long window = Window(directory, "game", pid);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(WindowTitle(client_, window), "StakBlok") << "a game that is played keeps the plain title";
  // Welcome, menu item 1, structure 3, Fastest, no random squares.
  Keys({"Return", "Return", "Return", "Down", "Down", "Return", "Return"});
  // Every piece dropped while the program is stopped again and again, so
  // that the clock jumps past ticks it never saw.
  for (int i = 0; i < 40; ++i) {
    Keys({i % 3 == 0 ? "Left" : "Down"});
    kill(pid, SIGSTOP);
    usleep(120000);
    kill(pid, SIGCONT);
    usleep(60000);
  }
  // The game is over: its end, the bonuses, a name for the table. The
  // window is closed only once the name is in the table: the program ends
  // at a close, and keys that came before it but were not yet taken would
  // go unread.
  Keys({"Return", "Return", "w", "Return"});
  EXPECT_TRUE(WaitForEntry(directory, "w", 20)) << "the name did not reach the tables";
  RequestClose(client_, window);
  ASSERT_EQ(WaitForExit(pid, 20), 0) << ReadFileBytes(directory + "/game.err");

  std::vector<std::string> saved;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory + "/replays"))
    saved.push_back(entry.path().filename().string());
  ASSERT_EQ(saved.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(saved[0], match, std::regex("[0-9]{8}-[0-9]{6}-s3-([0-9]+)\\.sbr"))) << saved[0];
  const std::string total = match[1];
  const std::string table = ReadFileBytes(directory + "/STAKBLOK.HSC");
  ASSERT_GE(table.size(), 31u * 28);
  EXPECT_EQ(table.substr(30 * 28, 2), "w ") << "the game entered its table";
  const auto byte = [&](int i) { return static_cast<std::int64_t>(static_cast<unsigned char>(table[30 * 28 + 24 + i])); };
  EXPECT_EQ(std::to_string(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24), total);

  const std::string recording = "replays/" + saved[0];
  std::vector<ReplayGame> games;
  std::string why;
  ASSERT_TRUE(ParseReplay(ReadFileBytes(directory + "/" + recording), games, why)) << why;
  ReplayAnswers answers;
  ASSERT_TRUE(DecodeAnswers(games[0], answers, why)) << why;
  bool skipped = false;
  for (std::size_t i = 1; i < answers.clock.size(); ++i) skipped |= answers.clock[i].tick - answers.clock[i - 1].tick > 1;
  EXPECT_TRUE(skipped) << "the pauses did not hold the game back";

  Launch verify;
  verify.argv = {STAKBLOK_EXE, "--verify", recording, "--screenshot", "verified.png"};
  verify.directory = directory;
  verify.output = directory + "/verify.out";
  ASSERT_EQ(WaitForExit(StartProgram(verify), 30), 0) << ReadFileBytes(directory + "/verify.out");
  EXPECT_NE(ReadFileBytes(directory + "/verify.out")
                .find(recording + ": structure 3, speed Fastest, random squares 0, total " + total + ": verified\n"),
            std::string::npos)
      << ReadFileBytes(directory + "/verify.out");

  // Played back in the window at eight times the pace, the keys of the
  // player steering only the playback.
  const pid_t replay = Start(directory, {"--replay", recording, "--screenshot", "replayed.png"}, "replay");
  ASSERT_NE(Window(directory, "replay", replay), 0u);
  Keys({"Right", "Right", "Right", "Down", "Return"});
  ASSERT_EQ(WaitForExit(replay, 60), 0) << ReadFileBytes(directory + "/replay.err");
  std::vector<std::uint8_t> verified, replayed;
  int width = 0, height = 0;
  ASSERT_TRUE(ReadIndexedPng(directory + "/verified.png", verified, width, height));
  ASSERT_TRUE(ReadIndexedPng(directory + "/replayed.png", replayed, width, height));
  EXPECT_TRUE(verified == replayed) << "the window's playback ended on another picture";
  EXPECT_EQ(saved.size(), 1u);
  std::size_t after = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(directory + "/replays")) ++after;
  EXPECT_EQ(after, 1u) << "the playback was recorded";
  fs::remove_all(directory);
}

// The title names the file (without its folders, its control bytes and
// broken UTF-8 escaped, the rest as it is), then the pace and a pause, as
// the player's keys change them.
TEST_F(ReplayWindowTest, TheTitleNamesTheRecordingItsPaceAndAPause) {
  REQUIRE_XDOTOOL();
  // A game at the Normal speed left to fall for half a minute: long enough
  // to be watched for a while.
  RunOptions options;
  options.keys = "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 30\n";
  options.args = {"--record", "game.sbr"};
  options.screenshot = false;
  const RunResult recorded = RunHeadless(options);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const std::string directory = recorded.directory;
  const std::string name = "ga\x01me\xFF\xC3\xA4.sbr";
  fs::create_directories(directory + "/old");
  fs::rename(directory + "/game.sbr", directory + "/old/" + name);

  const pid_t replay = Start(directory, {"--replay", "old/" + name}, "replay");
  const unsigned long window = Window(directory, "replay", replay);
  ASSERT_NE(window, 0u);
  const std::string shown = "StakBlok - ga\\x01me\\xFF\xC3\xA4.sbr - ";
  EXPECT_EQ(WaitForTitle(window, shown + "1x", 10), shown + "1x");
  Keys({"Right"});
  EXPECT_EQ(WaitForTitle(window, shown + "2x", 10), shown + "2x");
  Keys({"space"});
  EXPECT_EQ(WaitForTitle(window, shown + "2x - paused", 10), shown + "2x - paused");
  Keys({"Left", "space"});
  EXPECT_EQ(WaitForTitle(window, shown + "1x", 10), shown + "1x");
  Keys({"Escape"});
  EXPECT_EQ(WaitForExit(replay, 20), 0) << ReadFileBytes(directory + "/replay.err");
  fs::remove_all(directory);
}

// What lies in the replays folder beside the recordings is the player's: a
// FIFO by a recording's name neither holds up the save nor goes.
TEST_F(ReplayWindowTest, AFifoInTheReplaysFolderDoesNotHoldUpTheSave) {
  REQUIRE_XDOTOOL();
  const std::string directory = MakeTempDir();
  CopyDataFiles(directory);
  WriteScoreFile(directory);
  fs::create_directories(directory + "/replays");
  const std::string fifo = directory + "/replays/20200101-000000-s1-0.sbr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const pid_t pid = Start(directory, {}, "game");
  const unsigned long window = Window(directory, "game", pid);
  ASSERT_NE(window, 0u);
  // Welcome, menu item 1, structure 1, Normal, no random squares; then quit
  // in the middle of the game (a key already waiting answers the question),
  // and any key ends the farewell.
  Keys({"Return", "Return", "Return", "Return", "Return", "Escape", "y", "Return"});
  ASSERT_EQ(WaitForExit(pid, 20), 0) << ReadFileBytes(directory + "/game.err");

  int recordings = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory + "/replays"))
    recordings += entry.is_regular_file() && entry.path().extension() == ".sbr";
  EXPECT_EQ(recordings, 1) << "the game cut short is saved";
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove_all(directory);
}

}  // namespace
