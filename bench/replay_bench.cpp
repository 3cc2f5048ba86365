// What recording costs the game: the poll loop of a falling piece (a key
// poll and a clock reading, the machine's answers noted or not) on a backend
// that answers at once, so that nothing but the game's own work is timed.
// In the window a game polls about a thousand times a second at most; the
// difference per poll times that is the CPU that recording adds.
// And what --verify takes of memory on the worst file it accepts, next to
// the file's size and to what it takes on a real game.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/posix/file_store.h"
#include "platform/replay.h"
#include "recording/replay_file.h"
#include "support/densest_recording.h"
#include "support/headless_run.h"

namespace {

class InstantBackend final : public Backend {
 public:
  long double Now() override { return now_; }
  void ConsoleWrite(std::string_view) override {}
  void ConsoleClear() override {}
  void ConsolePump() override {}
  void ConsoleIdle() override { now_ += 0.001L; }
  bool OpenScreen(std::string&) override { return true; }
  void Pump() override {}
  void Idle() override { now_ += 0.001L; }
  void WaitUntil(long double seconds) override { now_ = std::max(now_, seconds); }
  void QueueTone(long double, long double, long double) override {}
  bool GoToDriveRoot(std::string&) override { return false; }
  bool FindBelowCurrentDirectory(std::string_view, std::string&) override { return false; }
  FileStore& Files() override { return files_; }
  std::string DateAndTime() override { return "20000101-000000"; }
  void Shutdown() override {}

 private:
  long double now_ = 0;
  PosixFileStore files_;
};

void PollLoop(benchmark::State& state) {
  InstantBackend backend;
  SetBackend(&backend);
  const bool recording = state.range(0) != 0;
  if (recording) BeginRecording(ReplayGame{});
  for (auto _ : state) {
    benchmark::DoNotOptimize(PollKey());
    benchmark::DoNotOptimize(ClockSeconds());
  }
  if (recording) benchmark::DoNotOptimize(EndRecording());
  state.SetLabel(recording ? "recorded" : "not recorded");
  SetBackend(nullptr);
}
BENCHMARK(PollLoop)->Arg(0)->Arg(1);

// The largest resident size of `stakblok --verify FILE` run in `folder`, in KB.
long VerifyPeakKilobytes(const std::string& folder, const std::string& file) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(STAKBLOK_EXE, STAKBLOK_EXE, "--verify", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

// The densest file (DensestRecording) against a real game's.
void VerifyPeakMemory(benchmark::State& state) {
  RunOptions options;
  options.keys = "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1 Left Up Down wait 1 Down wait 2\n";
  options.args = {"--record", "game.sbr"};
  const RunResult recorded = RunHeadless(options);
  std::vector<ReplayGame> games;
  std::string why;
  if (recorded.status != 0 || !ParseReplay(ReadFileBytes(recorded.directory + "/game.sbr"), games, why)) {
    state.SkipWithError("could not record a game");
    return;
  }
  const std::string file = DensestRecording(games[0]);
  WriteFileBytes(recorded.directory + "/dense.sbr", file);
  long real = 0, worst = 0;
  for (auto _ : state) {
    real = VerifyPeakKilobytes(recorded.directory, "game.sbr");
    worst = VerifyPeakKilobytes(recorded.directory, "dense.sbr");
  }
  state.counters["file_KB"] = static_cast<double>(file.size()) / 1024;
  state.counters["peak_KB"] = static_cast<double>(worst);
  state.counters["real_game_peak_KB"] = static_cast<double>(real);
}
BENCHMARK(VerifyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
