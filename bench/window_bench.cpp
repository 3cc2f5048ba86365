// The window backend measured as the player meets it, on an X server of the
// benchmark's own (Xvfb, no GPU): start-up to the first picture, CPU while
// the game waits for a key, peak memory, the cost of a moving picture for
// each way of presenting it, and how soon a tone reaches the audio device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "platform/backend.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/sdl/audio.h"
#include "platform/sdl/window.h"
#include "platform/speaker.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;

XvfbServer server;

// The ways of presenting page 0 (STAKBLOK_RENDERER): the program's own
// scaling into the window's surface, SDL's software renderer, SDL's OpenGL
// renderer (here a software rasteriser, as on any machine without a GPU).
const char* const Renderers[] = {"surface", "software", "opengl"};

// CPU seconds a process (all its threads) has had, to the nanosecond.
double CpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    double nanoseconds = 0;
    if (in >> nanoseconds) total += nanoseconds / 1e9;
  }
  return total;
}

long PeakResidentKilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Game {
  pid_t pid = -1;
  std::string directory;
  double startedAt = 0, firstFrameAt = 0;
};

// Starts the game in its window with the data in its current directory and
// waits for its first picture.
bool StartGame(Game& game, const std::string& renderer, benchmark::State& state) {
  game.directory = DataFolder();
  Launch launch;
  launch.argv = {STAKBLOK_EXE};
  launch.env = {"DISPLAY=" + server.display, "WAYLAND_DISPLAY", "STAKBLOK_REPORT_FIRST_FRAME=1",
                "STAKBLOK_RENDERER=" + renderer};
  launch.directory = game.directory;
  launch.error = game.directory + "/err.txt";
  game.startedAt = MonotonicNow();
  game.pid = StartProgram(launch);
  std::string err;
  if (!WaitForText(launch.error, "first frame at ", 20, &err)) {
    state.SkipWithError("the game showed no first frame");
    return false;
  }
  game.firstFrameAt = std::strtod(err.c_str() + err.find("first frame at ") + 15, nullptr);
  return true;
}

void StopGame(Game& game) { StopProgram(game.pid, game.directory); }

void BM_StartupToFirstFrame(benchmark::State& state) {
  const std::string renderer = Renderers[state.range(0)];
  state.SetLabel(renderer);
  std::vector<double> times;
  for (auto _ : state) {
    Game game;
    if (!StartGame(game, renderer, state)) return;
    const double seconds = game.firstFrameAt - game.startedAt;
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
    StopGame(game);
  }
  state.counters["median_ms"] = Median(times);
  state.counters["min_ms"] = *std::min_element(times.begin(), times.end());
  state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}

// The game as it starts, waiting for a key on its first screen; CPU of the
// game and of the X server over five seconds, and the game's peak memory.
void BM_WaitingForAKey(benchmark::State& state) {
  const std::string renderer = Renderers[state.range(0)];
  state.SetLabel(renderer);
  for (auto _ : state) {
    Game game;
    if (!StartGame(game, renderer, state)) return;
    usleep(1000000);  // past the start
    const double game0 = CpuSeconds(game.pid), x0 = CpuSeconds(server.pid), t0 = MonotonicNow();
    usleep(5000000);
    const double game1 = CpuSeconds(game.pid), x1 = CpuSeconds(server.pid), t1 = MonotonicNow();
    state.SetIterationTime(t1 - t0);
    state.counters["game_cpu_percent"] = (game1 - game0) / (t1 - t0) * 100;
    state.counters["x_server_cpu_percent"] = (x1 - x0) / (t1 - t0) * 100;
    state.counters["peak_rss_MB"] = PeakResidentKilobytes(game.pid) / 1024.0;
    StopGame(game);
  }
}

// The window backend in this process, its screen open on fresh pages, keys
// and speaker; nullptr (the benchmark skipped) when no window can be had.
std::unique_ptr<Backend> OpenWindowBackend(benchmark::State& state) {
  std::string error;
  std::unique_ptr<Backend> backend = CreateWindowBackend(WindowOptions{}, error);
  if (backend == nullptr) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  ResetScreenForTest();
  ResetKeyboardForTest();
  ResetSpeakerForTest();
  SetBackend(backend.get());
  OpenGraphicsScreen();
  return backend;
}

// In this process: the window backend with page 0 changing whole sixty
// times a second, as busy a picture as the game can make; CPU per second.
void BM_MovingPicture(benchmark::State& state) {
  const std::string renderer = Renderers[state.range(0)];
  state.SetLabel(renderer);
  setenv("STAKBLOK_RENDERER", renderer.c_str(), 1);
  std::unique_ptr<Backend> backend = OpenWindowBackend(state);  // reads STAKBLOK_RENDERER
  unsetenv("STAKBLOK_RENDERER");
  if (backend == nullptr) return;
  for (auto _ : state) {
    timespec cpu0 = {}, cpu1 = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const double x0 = CpuSeconds(server.pid), t0 = MonotonicNow();
    int frame = 0;
    double nextFrame = t0;
    while (MonotonicNow() - t0 < 3) {
      if (MonotonicNow() >= nextFrame) {
        FillBox(0, 0, ScreenWidth - 1, ScreenHeight - 1, 1 + frame++ % 15);
        nextFrame += 1.0 / 60;
      }
      PollKey();
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double t1 = MonotonicNow(), x1 = CpuSeconds(server.pid);
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    state.SetIterationTime(t1 - t0);
    state.counters["game_cpu_percent"] = cpu / (t1 - t0) * 100;
    state.counters["x_server_cpu_percent"] = (x1 - x0) / (t1 - t0) * 100;
  }
  backend->Shutdown();
}

// From PlayTone to the moment the tone's first sample is handed to the
// audio device (SDL's disk driver here, at the device's own pace; a sound
// card adds its own buffer on top). Tones after silence, at random moments.
void BM_ToneStartLatency(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  std::unique_ptr<Backend> backend = OpenWindowBackend(state);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  if (backend == nullptr) return;
  if (!ToneOutputIsOpen()) {
    state.SkipWithError("no audio device");
    return;
  }
  std::vector<double> latencies;
  unsigned seed = 12345;
  for (auto _ : state) {
    // A pause of 10 to 20 ms: the tone before has ended, and the call
    // falls anywhere in the device's 5 ms buffer.
    seed = seed * 1103515245u + 12345u;
    backend->WaitUntil(backend->Now() + 0.010L + (seed >> 16) % 10000 / 1e6L);
    PlayTone(800, 0.05L);
    long double latency = -1;
    while ((latency = LastToneLatency()) < 0) usleep(100);
    state.SetIterationTime(static_cast<double>(latency));
    latencies.push_back(static_cast<double>(latency) * 1000);
  }
  backend->Shutdown();
  state.counters["median_ms"] = Median(latencies);
  state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}

BENCHMARK(BM_StartupToFirstFrame)->DenseRange(0, 2)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitingForAKey)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MovingPicture)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ToneStartLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!OnPath("Xvfb")) {
    std::fputs("bench_window: Xvfb is not installed; the window benchmarks need it\n", stderr);
    return 1;
  }
  std::string why;
  if (!StartXvfb(server, why)) {
    std::fprintf(stderr, "bench_window: %s\n", why.c_str());
    return 1;
  }
  setenv("DISPLAY", server.display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopXvfb(server);
  return 0;
}
