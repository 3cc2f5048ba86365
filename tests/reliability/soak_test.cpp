// A soak of the built program: many headless games with key scripts drawn
// from a seeded generator (so a failing game can be played again), over
// every structure, speed and amount of random squares, a few games to a
// run (the shapes keep their turns from game to game), each worker on a
// score file of its own that fills up as it goes. The run stops on the
// main menu before each game, where the test looks at it: the game before
// must have ended there, the file must be 1988 bytes with every table in
// falling order, changed by at most that game's one entry, and no data
// file may be open. Now and then it stops inside a game too, for the open
// files alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability.h"
#include "support/headless_run.h"
#include "support/pictures.h"

namespace fs = std::filesystem;
using namespace reliability;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int GamesPerRun = 5;

// Keys of play: moves, turns, drops, waits that let the piece fall, keys
// that do nothing, and now and then the help, the sound switch or a
// declined quit. No Enter and no digit: an Enter would end the game-over
// wait early.
std::string PlayKeys(std::mt19937& random) {
  static const char* const keys[] = {"Left", "Right", "Up", "Down", "wait 0.3", "wait 1.7", "Space", "q", "Del"};
  static const char* const rare[] = {"F1 Esc", "F2 Left", "Esc N", "Backspace", "Tab", "End"};
  std::string script;
  const int count = static_cast<int>(random() % 300);
  for (int k = 0; k < count; ++k) {
    const unsigned pick = random() % 100;
    script += std::string(pick < 97 ? keys[pick % std::size(keys)] : rare[random() % std::size(rare)]) + " ";
  }
  return script;
}

// Letters only: when the total takes no place they reach the main menu,
// where letters do nothing. A Backspace never empties the name.
std::string NameKeys(std::mt19937& random) {
  std::string name;
  const int length = 2 + static_cast<int>(random() % 25);
  for (int k = 0; k < length; ++k)
    name += static_cast<char>(random() % 3 == 0 ? 'a' + random() % 26 : 'A' + random() % 26);
  return "\"" + name + "\"" + (random() % 4 == 0 ? " Backspace" : "");
}

struct Game {
  int number, structure, speed, squares;
  std::string keys;  // from the main menu back to it
  bool stopsInside;  // the keys hold a stop at play or at the name
};

// Game `number`, the same every time. `stop` is the script step that stops
// the run inside the game, if it is one that does.
Game MakeGame(int number, const std::string& stop) {
  std::mt19937 random(static_cast<std::uint32_t>(7919 * number + 1));
  Game game{number, 1 + number % 6, 1 + number / 6 % 4, 1 + number / 24 % 5, "", false};
  const int where = static_cast<int>(random() % 6);  // 0: at play, 1: at the name, else nowhere inside
  game.stopsInside = where < 2;
  game.keys = ToPlay(game.structure, game.speed, game.squares) + (where == 0 ? stop : "") + PlayKeys(random) +
              Drops(150) + "Enter Space " + NameKeys(random) + " " + (where == 1 ? stop : "") +
              // Finishes the name, or (when the total took no place and
              // the name's letters went to the menu) asks to quit and says no.
              "Down Down Down Enter N ";
  return game;
}

// `after` is `before` with at most one entry put in by the game's rule.
bool OneEntryOrNone(const Table& before, const Table& after, Entry& entry) {
  if (after == before) return true;
  for (const Entry& candidate : after) {
    Table table = before;
    if (Insert(table, candidate.name, candidate.score) != 0 && table == after) {
      entry = candidate;
      return true;
    }
  }
  return false;
}

enum class Placed { Named, Nameless, Nowhere };

std::string CheckScores(const ScoreImage& before, const std::string& bytes, int structure, Placed& placed) {
  if (bytes.size() != ScoreFileSize) return "the score file is " + std::to_string(bytes.size()) + " bytes long";
  const ScoreImage after = ImageOf(bytes);
  for (int t = 0; t < 7; ++t)
    if (!Sorted(after.tables[t])) return "table " + std::to_string(t) + " is out of order\n" + Describe(after);
  if (after.count != before.count) return "the start count changed during a game\n" + Describe(after);
  for (int t = 1; t < 7; ++t)
    if (t != structure && after.tables[t] != before.tables[t])
      return "table " + std::to_string(t) + " changed in a game of structure " + std::to_string(structure);
  Entry entered, overall;
  if (!OneEntryOrNone(before.tables[structure], after.tables[structure], entered))
    return "the structure's table changed by more than one entry\n" + Describe(before) + "to\n" + Describe(after);
  if (!OneEntryOrNone(before.tables[0], after.tables[0], overall))
    return "the overall table changed by more than one entry\n" + Describe(before) + "to\n" + Describe(after);
  // The same entry in both, or (no name typed) a nameless one overall only.
  const bool inStructure = after.tables[structure] != before.tables[structure];
  const bool inOverall = after.tables[0] != before.tables[0];
  if (inStructure && inOverall && overall != entered) return "two different entries\n" + Describe(after);
  if (!inStructure && inOverall && overall.name != E("", 0).name) return "a name without a game\n" + Describe(after);
  placed = inStructure ? Placed::Named : inOverall ? Placed::Nameless : Placed::Nowhere;
  return "";
}

// What the test sees while the run stands on the FIFO: the files it holds
// open inside `folder` (there must be none), and the score file. Then the
// run goes on, and the screenshot it wrote into the FIFO is the screen it
// stood on.
struct AtStop {
  std::string failure;
  std::string scores;
  Picture screen;
};
AtStop StopAt(const Running& run, const std::string& fifo, const std::string& folder, const std::string& shot) {
  AtStop at;
  if (!WaitUntilStopped(run.pid, fifo)) {
    at.failure = "the run never reached its stop";
    return at;
  }
  std::string open;
  for (const std::string& file : OpenFiles(run.pid))
    if (file.rfind(folder + "/", 0) == 0) open += " " + file;
  if (!open.empty()) at.failure = "files open while waiting for a key:" + open;
  at.scores = ScoreBytesIn(folder);
  WriteFileBytes(shot, Release(fifo));
  at.screen = ReadPicture(shot);
  return at;
}

TEST(Soak, RandomGamesEndCleanlyAndKeepTheScoreFileWhole) {
  const int games = CountFromEnvironment("STAKBLOK_SOAK_GAMES", 1000);
  // The menu as a run leaves it: with item 1 highlighted after a game, with
  // item 4 after a declined quit.
  Picture menus[2];
  const char* const menuKeys[2] = {"Space", "Space Down Down Down Enter N"};
  for (int m = 0; m < 2; ++m) {
    const std::string folder = DataFolder(), shot = folder + ".menu.png";
    ASSERT_EQ(RunToEnd({folder, menuKeys[m], {}, 0, shot}), 0);
    menus[m] = ReadPicture(shot);
    ASSERT_FALSE(menus[m].empty());
  }
  auto onTheMenu = [&](const Picture& screen) {
    return CountDifferences(screen, menus[0]) == 0 || CountDifferences(screen, menus[1]) == 0;
  };

  std::mutex lock;
  std::vector<std::string> failures;
  std::atomic<int> next{0}, runs{0};
  std::atomic<long long> slowest_us{0};
  std::atomic<int> placed[3] = {0, 0, 0};  // how many totals went where
  auto worker = [&]() {
    const std::string folder = DataFolder();
    const std::string real = fs::canonical(folder).string();
    // A FIFO for each stop: with one for all, the run could slip through
    // the next stop while the test still holds the last one open.
    const std::string fifo = folder + ".stop", shot = folder + ".shot.png", end = folder + ".end.png";
    const std::string log = folder + ".log";
    auto stopAt = [&](int stop) { return "shot " + fifo + std::to_string(stop) + " "; };
    for (int first; (first = next.fetch_add(GamesPerRun)) < games;) {
      ++runs;
      // One run: its start, then each game from the menu, with a stop on
      // the menu before each game.
      std::vector<Game> batch;
      std::string keys = "Space ";
      int stops = 0;
      for (int number = first; number < std::min(games, first + GamesPerRun); ++number) {
        keys += stopAt(stops++);
        batch.push_back(MakeGame(number, stopAt(stops)));
        keys += batch.back().keys;
        if (batch.back().stopsInside) ++stops;
      }
      for (int stop = 0; stop < stops; ++stop) MakeFifo(fifo + std::to_string(stop));
      int reached = 0;
      std::mt19937 random(static_cast<std::uint32_t>(first));
      const ScoreImage atStart = ImageOf(ScoreBytesIn(folder));
      const Running run = Start({folder, keys, {}, (random() % 8640000) / 100.0L, end, log});

      std::string failure;
      const Game* failed = nullptr;
      ScoreImage before = atStart;
      // Stop k on the menu comes after game k - 1 (the start, for k = 0).
      for (std::size_t k = 0; k <= batch.size() && failure.empty(); ++k) {
        AtStop at;
        if (k < batch.size()) {
          at = StopAt(run, fifo + std::to_string(reached++), real, shot);
        } else {
          const int status = Finish(run, 120);
          if (status != 0) at.failure = "exit status " + std::to_string(status) + ": " + ReadFileBytes(log);
          at.scores = ScoreBytesIn(folder);
          at.screen = ReadPicture(end);
        }
        failure = at.failure;
        if (k > 0) failed = &batch[k - 1];
        if (failure.empty() && !onTheMenu(at.screen)) failure = "the game did not end on the main menu";
        if (failure.empty() && k == 0) {
          ScoreImage counted = before;
          counted.count.score += 1;
          if (ImageOf(at.scores) != counted || at.scores.size() != ScoreFileSize)
            failure = "the start was not counted once: the file (" + std::to_string(at.scores.size()) +
                      " bytes) holds\n" + Describe(ImageOf(at.scores)) + "instead of\n" + Describe(counted) +
                      "the run's output: " + ReadFileBytes(log);
          before = counted;
        } else if (failure.empty()) {
          Placed where = Placed::Nowhere;
          failure = CheckScores(before, at.scores, failed->structure, where);
          ++placed[static_cast<int>(where)];
          before = ImageOf(at.scores);
        }
        // The stop inside the next game, for the open files alone.
        if (failure.empty() && k < batch.size() && batch[k].stopsInside) {
          failed = &batch[k];
          failure = StopAt(run, fifo + std::to_string(reached++), real, shot).failure;
        }
      }
      if (!failure.empty()) {
        kill(run.pid, SIGKILL);
        Finish(run);
      }
      for (int stop = 0; stop < stops; ++stop) fs::remove(fifo + std::to_string(stop));
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - run.started).count();
      for (long long seen = slowest_us; took > seen && !slowest_us.compare_exchange_weak(seen, took);) {
      }
      if (!failure.empty()) {
        const std::lock_guard<std::mutex> hold(lock);
        failures.push_back(failed == nullptr ? "the start of games " + std::to_string(first) + ".. : " + failure
                                             : "game " + std::to_string(failed->number) + " (structure " +
                                                   std::to_string(failed->structure) + ", speed " +
                                                   std::to_string(failed->speed) + ", squares " +
                                                   std::to_string(failed->squares) + "): " + failure);
      }
    }
  };
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < Workers(); ++w) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::cout << games << " games in " << runs << " runs, " << seconds << " s with " << Workers()
            << " at once; the slowest run took " << slowest_us / 1000.0 << " ms; totals entered with a name "
            << placed[0] << ", nameless overall only " << placed[1] << ", nowhere " << placed[2] << std::endl;
  // MakeGame(number) gives a failed game's keys again.
  for (std::size_t k = 0; k < std::min<std::size_t>(failures.size(), 5); ++k) ADD_FAILURE() << failures[k];
  EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed";
  EXPECT_EQ(placed[0] + placed[1] + placed[2], games) << "not every game was looked at";
  EXPECT_GT(placed[0], games / 10) << "too few games reached the name";
}

}  // namespace
