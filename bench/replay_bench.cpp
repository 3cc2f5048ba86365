// What recording costs the game: the poll loop of a falling piece (a key
// poll and a clock reading, the machine's answers noted or not) on a backend
// that answers at once, so that nothing but the game's own work is timed.
// In the window a game polls about a thousand times a second at most; the
// difference per poll times that is the CPU that recording adds.
#include <benchmark/benchmark.h>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/replay.h"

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
  void LockFile(int, bool) override {}
  void UnlockFile(int) override {}
  void Shutdown() override {}

 private:
  long double now_ = 0;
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

}  // namespace

BENCHMARK_MAIN();
