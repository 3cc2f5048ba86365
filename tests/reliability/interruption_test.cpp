// Runs of the built program killed with SIGKILL at random moments of
// start-up, play, high-score entry and deletion. Whatever the moment, the
// score file must hold a state that the run passes through: each table as
// it was before a change or as it is after it (either table of an entry
// may be written first), never a doubled or torn entry; a file that existed
// stays 1988 bytes long, and the start count loses at most the start under
// way.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability.h"
#include "support/headless_run.h"

namespace fs = std::filesystem;
using namespace reliability;
using Clock = std::chrono::steady_clock;

namespace {

// A state of the score file that the run may leave: its bytes (nullopt:
// no file) and what it is called in the tally.
struct State {
  std::optional<std::string> bytes;
  std::string phase;
};

// A run's script and the states it passes through, in order.
struct Plan {
  std::string keys;
  std::vector<State> states;
  int kind = 0;  // index into Kinds
  ScoreImage last;
};

const char* const Kinds[] = {"start only", "game", "game, deletion, game"};

void Add(Plan& plan, const ScoreImage& image, const std::string& phase) {
  plan.states.push_back({ImageBytes(image), phase});
  plan.last = image;
}

// An entry writes the structure's table and the overall table, one after
// the other: either may be seen alone.
void AddEntry(Plan& plan, int structure, const std::string& name, const std::string& phase) {
  const std::int32_t total = DroppedGameTotal(structure);
  const ScoreImage before = plan.last;
  ScoreImage structureOnly = before, overallOnly = before, both = before;
  Insert(structureOnly.tables[structure], name, total);
  Insert(overallOnly.tables[0], name, total);
  Insert(both.tables[structure], name, total);
  Insert(both.tables[0], name, total);
  plan.states.push_back({ImageBytes(overallOnly), phase + " (part)"});
  Add(plan, structureOnly, phase + " (part)");
  Add(plan, both, phase);
}

std::string Name(int round, char which) { return "K" + std::to_string(round) + which; }

// `before`: the file's bytes, or nullopt when there is none.
Plan MakePlan(int round, std::mt19937& random, const std::optional<std::string>& before) {
  Plan plan;
  plan.kind = static_cast<int>(random() % 3);
  const int first = 1 + static_cast<int>(random() % 6), second = 1 + static_cast<int>(random() % 6);
  if (!before) {
    // The first start: the greeting, then the description.
    plan.keys = "x Esc ";
    plan.states.push_back({std::nullopt, "no file yet"});
    plan.states.push_back({std::string(), "created, empty"});
    Add(plan, ScoreImage{}, "created");
  } else {
    ScoreImage image = ImageOf(*before);
    Add(plan, image, "not yet counted");
    image.count.score += 1;
    Add(plan, image, "counted");
  }
  if (plan.kind == 0) {
    plan.keys += "Space";
    return plan;
  }
  plan.keys += DroppedGame(first) + "\"" + Name(round, 'a') + "\" Enter ";
  AddEntry(plan, first, Name(round, 'a'), "entered");
  if (plan.kind == 2) {
    plan.keys += "3 Del y Esc " + ToPlay(second, 2, 1) + Drops(60) + "Enter Space \"" + Name(round, 'b') + "\" Enter";
    ScoreImage deleted = plan.last;
    for (int t = 0; t < 7; ++t) deleted.tables[t] = EmptyTable();
    Add(plan, deleted, "deleted");
    AddEntry(plan, second, Name(round, 'b'), "entered again");
  }
  return plan;
}

std::optional<std::string> FileIn(const std::string& folder) {
  const std::string path = folder + "/" + ScoreFile;
  if (!fs::exists(path)) return std::nullopt;
  return ReadFileBytes(path);
}

struct Tally {
  std::mutex lock;
  std::map<std::string, int> phases;  // where the kills left the file
  std::vector<std::string> failures;
  std::atomic<int> killed{0}, finished{0}, failed{0};  // finished: ended on its own
};

// How long each kind of run takes now, from its start to the stop after
// the count and from there to its end: the machine's load changes it, so
// it is followed from the runs that are let run to their end. On a busy
// machine the test wakes late from its sleep, and the kills after the stop
// come too late; their stretch shrinks while they do.
struct Pace {
  std::mutex lock;
  double start[3] = {}, rest[3] = {};  // milliseconds
  double scale[3] = {1, 1, 1};        // of the stretch after the stop
  bool Known(int kind) {
    const std::lock_guard<std::mutex> hold(lock);
    return start[kind] > 0;
  }
  double Of(int kind, bool ofStart) {
    const std::lock_guard<std::mutex> hold(lock);
    return ofStart ? start[kind] : rest[kind] * scale[kind];
  }
  void Took(int kind, double toStop, double fromStop) {
    const std::lock_guard<std::mutex> hold(lock);
    start[kind] = start[kind] == 0 ? toStop : 0.7 * start[kind] + 0.3 * toStop;
    rest[kind] = rest[kind] == 0 ? fromStop : 0.7 * rest[kind] + 0.3 * fromStop;
  }
  void Outran(int kind, bool outran) {
    const std::lock_guard<std::mutex> hold(lock);
    scale[kind] = std::clamp(scale[kind] * (outran ? 0.95 : 1.02), 0.05, 1.0);
  }
};

double MsSince(Clock::time_point then) { return std::chrono::duration<double, std::milli>(Clock::now() - then).count(); }

// How a round ends: let run to its end, killed during the start (before the
// stop on the first screen), or killed after it.
enum class Kill { None, InTheStart, AfterTheStart };

// One round: the run stops on the FIFO at its first screen, after its
// count; it is killed `delay` after its start or after that stop, or let
// run. Then the file is looked at. "" when all is well.
std::string KillOnce(const std::string& folder, const Plan& plan, const std::string& fifo,
                     const std::optional<std::string>& before, Kill how, Clock::duration delay, Tally& tally,
                     Pace& pace) {
  MakeFifo(fifo);
  const Running run = Start({folder, "shot " + fifo + " " + plan.keys, {"9"}});
  int status = 0;
  if (how == Kill::InTheStart) {
    std::this_thread::sleep_until(run.started + delay);
    kill(run.pid, SIGKILL);
  } else {
    if (!WaitUntilStopped(run.pid, fifo)) {
      kill(run.pid, SIGKILL);
      Finish(run);
      return "the run never reached its first screen";
    }
    const double toStop = MsSince(run.started);
    Release(fifo);
    const auto released = Clock::now();
    if (how == Kill::None) {
      status = Finish(run);
      if (status != 0) return "the run that was let run failed (status " + std::to_string(status) + ")";
      pace.Took(plan.kind, toStop, MsSince(released));
      fs::remove(fifo);
    } else {
      std::this_thread::sleep_until(released + delay);
      kill(run.pid, SIGKILL);
    }
  }
  if (how != Kill::None) {
    waitpid(run.pid, &status, 0);
    fs::remove(run.keysFile);
    fs::remove(fifo);
  }
  const bool killed = how != Kill::None && WIFSIGNALED(status);
  if (how != Kill::None && !killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    return "the run failed before it was killed (status " + std::to_string(status) + ")";

  const std::optional<std::string> after = FileIn(folder);
  if (before && !after) return "the score file is gone";
  if (before && after->size() != ScoreFileSize)
    return "the score file is " + std::to_string(after->size()) + " bytes long";
  if (before && after) {
    const std::int32_t was = ImageOf(*before).count.score, now = ImageOf(*after).count.score;
    if (now != was && now != was + 1)
      return "the start count went from " + std::to_string(was) + " to " + std::to_string(now);
  }
  const auto match = std::find_if(plan.states.begin(), plan.states.end(),
                                  [&](const State& state) { return state.bytes == after; });
  if (match == plan.states.end())
    return "a state the run never passes through (" + std::string(Kinds[plan.kind]) + ")\n" +
           (after ? Describe(ImageOf(*after)) : std::string("no file\n"));
  if (!killed && match + 1 != plan.states.end()) return "the run ended without finishing its changes";
  if (killed) {
    const std::lock_guard<std::mutex> hold(tally.lock);
    ++tally.phases[match->phase];
  }
  ++(killed ? tally.killed : tally.finished);
  if (how == Kill::AfterTheStart) pace.Outran(plan.kind, !killed);
  return "";
}

TEST(Interruption, KilledAtRandomMomentsLeavesAWholeScoreFile) {
  const int kills = CountFromEnvironment("STAKBLOK_KILLS", 1000);
  for (int s = 1; s <= 6; ++s) ASSERT_GT(DroppedGameTotal(s), 0) << "the game of structure " << s << " did not end";

  const auto started = Clock::now();
  Tally tally;
  Pace pace;
  std::atomic<int> next{0};
  auto worker = [&](int seed) {
    const std::string folder = DataFolder();
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    while (tally.killed < kills && tally.failed < 20) {
      const int round = next++;
      std::optional<std::string> before = FileIn(folder);
      // Now and then the first start of all, without a file.
      if (random() % 10 == 0) {
        fs::remove(folder + "/" + ScoreFile);
        before.reset();
      } else if (!before || ImageOf(*before).count.score < 2000 || before->size() != ScoreFileSize) {
        // Past the anniversaries, so that no start waits for a key.
        ScoreImage image = before && before->size() == ScoreFileSize ? ImageOf(*before) : ScoreImage{};
        image.count.score = 2000 + round;
        WriteImage(folder, image);
        before = ImageBytes(image);
      }
      const Plan plan = MakePlan(round, random, before);
      // One run in eight (and the first of each kind) runs to its end, which
      // shows its pace; the others are killed, one in three during the
      // start and the rest after it, each within its stretch or just after.
      Kill how = Kill::None;
      if (pace.Known(plan.kind) && random() % 8 != 0) how = random() % 3 == 0 ? Kill::InTheStart : Kill::AfterTheStart;
      const double within = 1.05 * std::uniform_real_distribution<double>(0, 1)(random);
      const auto delay = std::chrono::microseconds(
          static_cast<long long>(within * 1000 * pace.Of(plan.kind, how == Kill::InTheStart)));
      const std::string fifo = folder + ".stop" + std::to_string(round);
      const std::string failure = KillOnce(folder, plan, fifo, before, how, delay, tally, pace);
      if (!failure.empty()) {
        ++tally.failed;
        const std::lock_guard<std::mutex> hold(tally.lock);
        tally.failures.push_back("round " + std::to_string(round) + " (seed " + std::to_string(seed) + "): " + failure);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < Workers(); ++w) threads.emplace_back(worker, 20240700 + w);
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  std::cout << next << " runs (" << tally.killed << " killed, " << tally.finished << " ended on their own) in " << seconds
            << " s with " << Workers() << " at once; runs take (ms, start + rest):";
  for (int kind = 0; kind < 3; ++kind) std::cout << " " << pace.Of(kind, true) << " + " << pace.Of(kind, false);
  std::cout << "\nkills left the file:";
  for (const auto& [phase, count] : tally.phases) std::cout << " " << phase << " " << count << ";";
  std::cout << std::endl;
  for (std::size_t k = 0; k < std::min<std::size_t>(tally.failures.size(), 5); ++k) ADD_FAILURE() << tally.failures[k];
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " rounds failed";
  EXPECT_GE(tally.killed, kills);
  // The kills must have met the run in each of its stages, or the test
  // shows nothing about them.
  int entries = 0;
  for (const auto& [phase, count] : tally.phases)
    if (phase.rfind("entered", 0) == 0) entries += count;
  EXPECT_GT(entries, 0) << "no kill left the file with an entry";
  for (const char* phase : {"not yet counted", "counted", "deleted"})
    EXPECT_GT(tally.phases[phase], 0) << "no kill left the file " << phase;
}

}  // namespace
