// The game's screens in the window as the player meets them, on an X server
// of the benchmark's own (Xvfb, no GPU), each figure from the whole program:
// CPU while the menu waits for a key and while a game runs, the time from a
// key press to the frame that shows what it did (the menu's highlight, the
// falling piece), and how fast pieces fall.
//
// Key presses are typed with xdotool (XTest); this program asks the X server
// for the game window's key presses as well, so it sees each one at the
// moment it reaches the game, and then reads the window back (XGetImage)
// until the picture shows the change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/palette.h"
#include "bench_support.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;

XvfbServer server;
XClient client;

constexpr double TickSeconds = 1 / 18.2;
constexpr double FrameSeconds = 1.0 / 60;  // one frame of a 60 Hz display

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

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

void Pause(double seconds) { usleep(static_cast<useconds_t>(seconds * 1e6)); }

struct Game {
  pid_t pid = -1;
  std::string directory;
  unsigned long window = 0;
  int width = 0, height = 0;  // of the window
};

// Starts the game in its window (the arguments are its command line) and
// waits for its first picture; the window has the keyboard focus.
bool StartGame(Game& game, const std::vector<std::string>& arguments, benchmark::State& state) {
  game.directory = DataFolder();
  Launch launch;
  launch.argv = {STAKBLOK_EXE};
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.env = {"DISPLAY=" + server.display, "WAYLAND_DISPLAY", "STAKBLOK_REPORT_FIRST_FRAME=1"};
  launch.directory = game.directory;
  launch.error = game.directory + "/err.txt";
  game.pid = StartProgram(launch);
  if (!WaitForText(launch.error, "first frame at ", 20)) {
    state.SkipWithError("the game showed no first frame");
    return false;
  }
  game.window = FindWindowOf(client, game.pid, 10);
  if (game.window == 0 || !WindowSize(client, game.window, game.width, game.height)) {
    state.SkipWithError("the game's window was not found");
    return false;
  }
  FocusWindow(client, game.window);
  return true;
}

void StopGame(Game& game) { StopProgram(game.pid, game.directory); }

void Type(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"key", "--delay", "40"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Xdotool(server.display, arguments);
}

// Types one key without waiting for xdotool to finish, so that its arrival
// can be watched for meanwhile.
pid_t TypeInBackground(const std::string& key) {
  Launch launch;
  launch.argv = {"xdotool", "key", key};
  launch.env = {"DISPLAY=" + server.display};
  return StartProgram(launch);
}

// The rectangle of window pixels that shows page pixels (x0, y0)-(x1, y1),
// from the middle of the first one's window pixels to the middle of the last's.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};
Area AreaOf(const Game& game, int x0, int y0, int x1, int y1) {
  int wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
  WindowPixelOf(game.width, game.height, x0, y0, wx0, wy0);
  WindowPixelOf(game.width, game.height, x1, y1, wx1, wy1);
  return {wx0, wy0, wx1 - wx0 + 1, wy1 - wy0 + 1};
}

bool Capture(const Game& game, const Area& area, WindowPicture& picture) {
  return CaptureArea(client, game.window, area.x, area.y, area.width, area.height, picture);
}

// The colour the window shows at page pixel (x, y) in a picture of `area`.
std::uint32_t ColourAt(const Game& game, const Area& area, const WindowPicture& picture, int x, int y) {
  int wx = 0, wy = 0;
  WindowPixelOf(game.width, game.height, x, y, wx, wy);
  wx -= area.x, wy -= area.y;
  if (wx < 0 || wy < 0 || wx >= picture.width || wy >= picture.height) return 0xFFFFFFFF;
  return picture.pixels[static_cast<std::size_t>(wy) * picture.width + wx];
}

void ForgetKeyPresses() {
  while (NextKeyPress(client, 0) >= 0) {
  }
}

// From a key's arrival to the first moment `shown` (which reads the window)
// is true; negative when that does not come within a second.
template <typename Shown>
double KeyToFrame(const std::string& key, Shown shown) {
  ForgetKeyPresses();
  const pid_t typist = TypeInBackground(key);
  const double pressed = NextKeyPress(client, 5);
  double latency = -1;
  if (pressed >= 0) {
    while (MonotonicNow() - pressed < 1) {
      if (shown()) {
        latency = MonotonicNow() - pressed;
        break;
      }
      usleep(100);
    }
  }
  WaitForExit(typist, 10);
  return latency;
}

// The pause before each measured key press: long enough for the game to
// have settled into its waiting sleep, and at no fixed phase of its clock.
double RandomPause(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  return 0.05 + (seed >> 16) % 2000 / 10000.0;
}

void ReportLatencies(benchmark::State& state, const std::vector<double>& seconds, int notShown) {
  std::vector<double> ms;
  for (double s : seconds) ms.push_back(s * 1000);
  const auto within = std::count_if(seconds.begin(), seconds.end(), [](double s) { return s < FrameSeconds; });
  state.counters["median_ms"] = Median(ms);
  state.counters["p90_ms"] = Percentile(ms, 0.9);
  state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["min_ms"] = ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
  state.counters["within_frame_percent"] = ms.empty() ? 0 : 100.0 * within / ms.size();
  state.counters["presses"] = static_cast<double>(ms.size());
  state.counters["not_shown"] = notShown;
  state.SetLabel(std::string("target: one frame, under 16.7 ms; median ") +
                 (Median(ms) < FrameSeconds * 1000 ? "met" : "MISSED") + ", max " +
                 (!ms.empty() && *std::max_element(ms.begin(), ms.end()) < FrameSeconds * 1000 ? "met" : "MISSED"));
}

// CPU of the game and of the X server over `seconds`.
void MeasureCpu(benchmark::State& state, const Game& game, double seconds, double targetPercent) {
  const double game0 = CpuSeconds(game.pid), x0 = CpuSeconds(server.pid), t0 = MonotonicNow();
  Pause(seconds);
  const double game1 = CpuSeconds(game.pid), x1 = CpuSeconds(server.pid), t1 = MonotonicNow();
  state.SetIterationTime(t1 - t0);
  const double percent = (game1 - game0) / (t1 - t0) * 100;
  state.counters["game_cpu_percent"] = percent;
  state.counters["x_server_cpu_percent"] = (x1 - x0) / (t1 - t0) * 100;
  char label[96];
  std::snprintf(label, sizeof label, "target: under %g%% of one core: %s", targetPercent,
                percent < targetPercent ? "met" : "MISSED");
  state.SetLabel(label);
}

// The main menu waiting for a key, as the player leaves it.
void BM_MenuWaitingCpu(benchmark::State& state) {
  for (auto _ : state) {
    Game game;
    if (!StartGame(game, {}, state)) return;
    Type({"space"});
    Pause(1);
    MeasureCpu(state, game, 10, 1);
    StopGame(game);
  }
}

// A game at Normal speed, random pieces falling, no keys.
void BM_GameAtNormalCpu(benchmark::State& state) {
  for (auto _ : state) {
    Game game;
    if (!StartGame(game, {}, state)) return;
    Type({"space", "1", "Return", "Return", "Return"});
    Pause(1);
    MeasureCpu(state, game, 10, 2);
    StopGame(game);
  }
}

// Down and Up in turn on the menu: from the key's arrival to the frame that
// shows the highlight on the next item, read on a row through the middle of
// item 1 and one through item 2 (a window row each: quick to read).
void BM_MenuKeyToFrame(benchmark::State& state) {
  Game game;
  if (!StartGame(game, {}, state)) return;
  Type({"space"});
  Pause(0.5);
  const Area rows[2] = {AreaOf(game, 80, 80, 239, 80), AreaOf(game, 80, 100, 239, 100)};
  // Each row as it shows with the highlight on item 1 and on item 2.
  WindowPicture onFirst[2], onSecond[2];
  for (int r = 0; r < 2; ++r) Capture(game, rows[r], onFirst[r]);
  Type({"Down"});
  Pause(0.3);
  for (int r = 0; r < 2; ++r) Capture(game, rows[r], onSecond[r]);
  if (onFirst[0].pixels == onSecond[0].pixels || onFirst[1].pixels == onSecond[1].pixels) {
    state.SkipWithError("Down did not move the highlight");
    StopGame(game);
    return;
  }
  WatchKeyPresses(client, game.window);
  std::vector<double> latencies;
  int notShown = 0;  // presses whose change never showed
  unsigned seed = 2024;
  bool second = true;
  for (auto _ : state) {
    Pause(RandomPause(seed));
    const WindowPicture* target = second ? onFirst : onSecond;
    const double latency = KeyToFrame(second ? "Up" : "Down", [&] {
      WindowPicture picture;
      for (int r = 0; r < 2; ++r)
        if (!Capture(game, rows[r], picture) || picture.pixels != target[r].pixels) return false;
      return true;
    });
    if (latency < 0) {
      ++notShown;
      state.SetIterationTime(1);
      continue;
    }
    second = !second;
    state.SetIterationTime(latency);
    latencies.push_back(latency);
  }
  ReportLatencies(state, latencies, notShown);
  StopGame(game);
}

// Grid cell (X, Y) shows its colour at page pixel (8X + 25, 8Y + 7).
int CellX(int x) { return 8 * x + 25; }
int CellY(int y) { return 8 * y + 7; }

// Left and Right on a falling bar (every piece shape 9, Normal speed): from
// the key's arrival to the frame that shows the bar one column over, read on
// a row that the bar covers before and after an automatic fall. A press
// that shows nothing within a second (a move blocked) is counted apart.
void BM_GameKeyToFrame(benchmark::State& state) {
  Game game;
  if (!StartGame(game, {"9"}, state)) return;
  Type({"space", "1", "Return", "Return", "Return"});
  Pause(0.5);
  WatchKeyPresses(client, game.window);
  const Area well = AreaOf(game, 30, 12, 189, 187);
  const std::uint32_t falling = Palette[2];
  std::vector<double> latencies;
  int notShown = 0;  // presses whose change never showed (a move blocked)
  unsigned seed = 77;
  bool left = true;
  int drops = 0;
  for (auto _ : state) {
    // Where the bar is now. Past row 12 it is moved to a column of its own
    // and dropped (not timed), so that it never lands while a press is
    // measured and the landed bars stay low.
    int column = -1, top = 99, bottom = -1;
    for (int tries = 0; tries < 200 && (column < 0 || bottom > 12); ++tries) {
      if (column >= 0) {
        const int target = 2 + drops++ % 18;
        std::vector<std::string> keys(static_cast<std::size_t>(std::abs(target - column)),
                                      target < column ? "Left" : "Right");
        keys.push_back("Down");
        Type(keys);
        Pause(0.2);
      }
      column = -1, top = 99, bottom = -1;
      WindowPicture picture;
      if (Capture(game, well, picture))
        for (int y = 1; y <= 21; ++y)
          for (int x = 2; x <= 19; ++x)
            if (ColourAt(game, well, picture, CellX(x), CellY(y)) == falling) {
              column = x;
              top = std::min(top, y);
              bottom = std::max(bottom, y);
            }
      if (column < 0) Pause(0.01);
    }
    if (column < 0 || bottom > 12 || top == bottom) {
      state.SkipWithError("no falling bar in the window");
      break;
    }
    if (column <= 3) left = false;
    if (column >= 18) left = true;
    const int to = left ? column - 1 : column + 1;
    const Area row = AreaOf(game, 30, CellY(top + 1), 189, CellY(top + 1));
    Pause(RandomPause(seed));
    const double latency = KeyToFrame(left ? "Left" : "Right", [&] {
      WindowPicture p;
      return Capture(game, row, p) && ColourAt(game, row, p, CellX(to), CellY(top + 1)) == falling &&
             ColourAt(game, row, p, CellX(column), CellY(top + 1)) != falling;
    });
    left = !left;
    if (latency < 0) {
      ++notShown;
      state.SetIterationTime(1);
      continue;
    }
    state.SetIterationTime(latency);
    latencies.push_back(latency);
  }
  ReportLatencies(state, latencies, notShown);
  StopGame(game);
}

// How fast single squares (every piece shape 1) fall in column 10 at
// Fastest (0) or Normal (1): the steps made so far read from the window
// about every millisecond, as bench/fall_rate.sh reads them from headless
// screenshots. Piece k (from 0) falls from row 3 to row 21 - k: 18 - k falls
// and one landing step.
void BM_FallRate(benchmark::State& state) {
  const bool fastest = state.range(0) == 0;
  Game game;
  if (!StartGame(game, {"1"}, state)) return;
  if (fastest)
    Type({"space", "1", "Return", "Down", "Down", "Return", "Return"});
  else
    Type({"space", "1", "Return", "Return", "Return"});
  Pause(0.3);
  const Area column = AreaOf(game, CellX(10), CellY(1), CellX(10), CellY(21));
  auto stepsIn = [&](const WindowPicture& picture) {
    int settled = 0, fallingRow = -1, fallingCount = 0;
    for (int y = 1; y <= 21; ++y) {
      const std::uint32_t c = ColourAt(game, column, picture, CellX(10), CellY(y));
      if (c == Palette[6]) ++settled;
      if (c == Palette[2]) fallingRow = y, ++fallingCount;
    }
    if (fallingCount != 1) return -1;  // between two drawings
    int steps = fallingRow - 3;
    for (int k = 0; k < settled; ++k) steps += 19 - k;
    return steps;
  };
  // Fastest fills the column (190 steps) in about 10.4 s, Normal makes
  // about 18 steps in 10 s.
  const double seconds = fastest ? 8 : 10;
  for (auto _ : state) {
    std::vector<double> times;
    std::vector<int> steps;
    const double start = MonotonicNow();
    while (MonotonicNow() - start < seconds) {
      WindowPicture picture;
      const double before = MonotonicNow();
      if (Capture(game, column, picture)) {
        const int s = stepsIn(picture);
        if (s >= 0 && (steps.empty() || s != steps.back())) {
          times.push_back((before + MonotonicNow()) / 2);
          steps.push_back(s);
        }
      }
      usleep(500);
    }
    if (steps.size() < 3) {
      state.SkipWithError("the pieces did not fall in the window");
      break;
    }
    // From the first change seen to the last: whole steps over their time.
    const double span = times.back() - times[1];
    const int made = steps.back() - steps[1];
    double shortest = 1e9, longest = 0;
    bool oneAtATime = true;
    for (std::size_t i = 2; i < steps.size(); ++i) {
      const double each = (times[i] - times[i - 1]) / std::max(1, steps[i] - steps[i - 1]);
      shortest = std::min(shortest, each);
      longest = std::max(longest, each);
      oneAtATime = oneAtATime && steps[i] == steps[i - 1] + 1;
    }
    state.SetIterationTime(span);
    state.counters["steps"] = made;
    state.counters["rows_per_second"] = made / span;
    state.counters["seconds_per_row"] = span / made;
    state.counters["shortest_step_ms"] = shortest * 1000;
    state.counters["longest_step_ms"] = longest * 1000;
    state.counters["steps_seen_one_by_one"] = oneAtATime;
    char label[128];
    if (fastest) {
      const double off = (made / span - 18.2) / 18.2 * 100;
      std::snprintf(label, sizeof label, "Fastest: %+.1f%% from 18.2 rows a second (target within 5%%: %s)", off,
                    std::abs(off) <= 5 ? "met" : "MISSED");
    } else {
      const double per = span / made;
      std::snprintf(label, sizeof label, "Normal: %.4f s a row, delay 0.5 s (target within a tick, %.4f s: %s)", per,
                    TickSeconds, per >= 0.5 - TickSeconds && per <= 0.5 + TickSeconds ? "met" : "MISSED");
    }
    state.SetLabel(label);
  }
  StopGame(game);
}

BENCHMARK(BM_MenuWaitingCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GameAtNormalCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MenuKeyToFrame)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameKeyToFrame)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallRate)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const char* tool : {"Xvfb", "xdotool"})
    if (!OnPath(tool)) {
      std::fprintf(stderr, "bench_screens: %s is not installed; the window benchmarks need it\n", tool);
      return 1;
    }
  std::string why;
  if (!StartXvfb(server, why)) {
    std::fprintf(stderr, "bench_screens: %s\n", why.c_str());
    return 1;
  }
  if (!ConnectX(client, server.display)) {
    std::fprintf(stderr, "bench_screens: cannot connect to %s\n", server.display.c_str());
    StopXvfb(server);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DisconnectX(client);
  StopXvfb(server);
  return 0;
}
