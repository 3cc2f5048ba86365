// The game's screens as the player meets them: the real program in its
// window on an X server of the test's own, keys typed with xdotool, the
// window read back and compared with the picture the same keys leave in a
// headless run; and the sound switch's sweeps as they reach SDL's audio
// device (its disk driver records them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "own_display.h"
#include "samples.h"
#include "support/headless_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int PageWidth = 320, PageHeight = 200;

// The 16 colours as the window must show them.
constexpr std::uint32_t Colours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// What the window shows of each page pixel, as a colour number (-1: no
// colour of the palette), read at the middle of the window pixels that show it.
struct PageView {
  std::vector<int> colour;
  explicit PageView(const WindowPicture& picture) : colour(PageWidth * PageHeight, -1) {
    for (int y = 0; y < PageHeight; ++y)
      for (int x = 0; x < PageWidth; ++x) {
        int wx = 0, wy = 0;
        WindowPixelOf(picture.width, picture.height, x, y, wx, wy);
        const std::uint32_t rgb = picture.pixels[static_cast<std::size_t>(wy) * picture.width + wx];
        for (int c = 0; c < 16; ++c)
          if (Colours[c] == rgb) colour[y * PageWidth + x] = c;
      }
  }
  int At(int x, int y) const { return colour[y * PageWidth + x]; }
  // Pixels of this colour in the page rectangle (x0, y0)-(x1, y1), ends included.
  int Count(int x0, int y0, int x1, int y1, int c) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += At(x, y) == c;
    return n;
  }
};

// The key script's names and xdotool's for the keys the tests type.
std::string XdotoolName(const std::string& scriptName) {
  if (scriptName == "Space") return "space";
  if (scriptName == "Esc") return "Escape";
  if (scriptName == "Enter") return "Return";
  return scriptName;  // Down, Up, Left, Right, F1, F2, digits and letters
}

// The quit question's box, (98, 82)-(222, 112).
bool InQuitBox(int x, int y) { return x >= 98 && x <= 222 && y >= 82 && y <= 112; }

// Grid cell (X, Y) shows its colour at page pixel (8X + 25, 8Y + 7), inside
// its 8 x 8 square and clear of the square's dark edge. The cells of the well
// in this colour, but those that the quit box covers when `boxShown`.
using Cell = std::pair<int, int>;
std::set<Cell> CellsOfColour(const PageView& view, int colour, bool boxShown = false) {
  std::set<Cell> cells;
  for (int y = 1; y <= 21; ++y)
    for (int x = 2; x <= 19; ++x)
      if (!(boxShown && InQuitBox(8 * x + 25, 8 * y + 7)) && view.At(8 * x + 25, 8 * y + 7) == colour)
        cells.insert({x, y});
  return cells;
}

class ScreensTest : public OwnDisplay {
 protected:
  void TearDown() override {
    Stop();
    OwnDisplay::TearDown();
  }

  // Starts the game in its window in a player's folder whose score file
  // makes this a start after the first (no greeting: the welcome screen).
  void Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    Stop();
    directory_ = MakeTempDir();
    CopyDataFiles(directory_);
    WriteScoreFile(directory_, 2);
    arguments_ = arguments;
    script_.clear();
    Launch launch = WindowGame(directory_, arguments);
    launch.env.insert(launch.env.end(), environment.begin(), environment.end());
    launch.error = directory_ + "/err.txt";
    pid_ = StartProgram(launch);
    ASSERT_TRUE(WaitForText(directory_ + "/err.txt", "first frame at", 20)) << ReadFileBytes(directory_ + "/err.txt");
    window_ = FindWindowOf(client_, pid_, 10);
    ASSERT_NE(window_, 0u);
    FocusWindow(client_, window_);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitForExit(pid_, 10);
    }
    pid_ = -1;
    if (!directory_.empty()) {
      std::error_code error;
      fs::remove_all(directory_, error);
    }
    directory_.clear();
  }

  // Types the keys in the window; page 0 as a headless run of every key
  // typed since the start leaves it.
  std::vector<std::uint8_t> Press(std::initializer_list<const char*> keys) {
    std::vector<std::string> arguments = {"key", "--delay", "40"};
    for (const char* key : keys) {
      arguments.push_back(XdotoolName(key));
      script_ += std::string(key) + "\n";
    }
    EXPECT_EQ(Xdotool(server_.display, arguments), 0);
    return Headless();
  }

  std::vector<std::uint8_t> Headless() {
    RunOptions options;
    options.keys = script_;
    options.args = arguments_;
    const RunResult run = RunHeadless(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.screen.size(), static_cast<std::size_t>(PageWidth * PageHeight));
    std::error_code error;
    fs::remove_all(run.directory, error);
    return run.screen;
  }

  // Waits until the window shows `page`; "" when it does, else how the last
  // picture read differs. The picture read in `picture`.
  std::string WaitForPage(const std::vector<std::uint8_t>& page, WindowPicture& picture, double seconds = 10) {
    if (page.size() != static_cast<std::size_t>(PageWidth * PageHeight)) return "no headless picture";
    return WaitUntilShown(
        [&](int width, int height) { return ExpectedWindow(page.data(), width, height); }, picture, seconds);
  }

  // Waits until the window shows exactly what it showed in `before`.
  std::string WaitForPicture(const WindowPicture& before, double seconds = 10) {
    WindowPicture picture;
    return WaitUntilShown([&](int, int) { return before.pixels; }, picture, seconds);
  }

  template <typename Expected>
  std::string WaitUntilShown(Expected expected, WindowPicture& picture, double seconds) {
    const double deadline = MonotonicNow() + seconds;
    std::string difference = "the window could not be read";
    do {
      if (CaptureWindow(client_, window_, picture)) {
        difference = FirstDifference(picture, expected(picture.width, picture.height));
        if (difference.empty()) return difference;
      }
      usleep(20000);
    } while (MonotonicNow() < deadline);
    return difference;
  }

  pid_t pid_ = -1;
  std::string directory_;
  std::vector<std::string> arguments_;
  std::string script_;
  unsigned long window_ = 0;
};

TEST_F(ScreensTest, MenuHighlightQuitBoxAndTheMenuBackAfterNo) {
  REQUIRE_XDOTOOL();
  ASSERT_NO_FATAL_FAILURE(Start({}));

  WindowPicture menuPicture;
  const std::vector<std::uint8_t> menu = Press({"Space", "Down", "Down"});
  ASSERT_EQ(WaitForPage(menu, menuPicture), "") << "the menu with item 3 highlighted";
  const PageView menuView(menuPicture);
  // Items at (80, 20r + 58), six rows high: the highlight colour on item 3
  // only, the plain blue on the others.
  for (int r = 1; r <= 4; ++r) {
    const int y = 20 * r + 58;
    const int light = menuView.Count(80, y, 239, y + 5, 9), plain = menuView.Count(80, y, 239, y + 5, 1);
    if (r == 3) {
      EXPECT_GT(light, 0) << "item 3";
      EXPECT_EQ(plain, 0) << "item 3";
    } else {
      EXPECT_EQ(light, 0) << "item " << r;
      EXPECT_GT(plain, 0) << "item " << r;
    }
  }

  WindowPicture quitPicture;
  ASSERT_EQ(WaitForPage(Press({"Esc"}), quitPicture), "") << "the quit question";
  const PageView quit(quitPicture);
  // The box: an outline in blue at (98, 82)-(222, 112), one in light blue
  // inside it, black within but for the question's two lines in brown.
  for (int x = 98; x <= 222; ++x) {
    EXPECT_EQ(quit.At(x, 82), 1) << x;
    EXPECT_EQ(quit.At(x, 112), 1) << x;
  }
  for (int y = 82; y <= 112; ++y) {
    EXPECT_EQ(quit.At(98, y), 1) << y;
    EXPECT_EQ(quit.At(222, y), 1) << y;
  }
  for (int x = 99; x <= 221; ++x) {
    EXPECT_EQ(quit.At(x, 83), 9) << x;
    EXPECT_EQ(quit.At(x, 111), 9) << x;
  }
  for (int y = 83; y <= 111; ++y) {
    EXPECT_EQ(quit.At(99, y), 9) << y;
    EXPECT_EQ(quit.At(221, y), 9) << y;
  }
  const int inside = 121 * 27;
  EXPECT_EQ(quit.Count(100, 84, 220, 110, 0) + quit.Count(100, 84, 220, 110, 6), inside);
  EXPECT_GT(quit.Count(108, 90, 220, 95, 6), 0) << "\"Do you really want\"";
  EXPECT_GT(quit.Count(108, 100, 220, 105, 6), 0) << "\"to quit (Y/N)?\"";
  // Around the box the menu is untouched.
  int changedOutside = 0;
  for (int y = 0; y < PageHeight; ++y)
    for (int x = 0; x < PageWidth; ++x)
      if (!InQuitBox(x, y) && quit.At(x, y) != menuView.At(x, y)) ++changedOutside;
  EXPECT_EQ(changedOutside, 0);

  // "n": the menu exactly as the window showed it before, highlight and all.
  EXPECT_EQ(Press({"n"}), menu) << "headless, the menu is back";
  EXPECT_EQ(WaitForPicture(menuPicture), "") << "the window shows the menu as before the question";
}

TEST_F(ScreensTest, DescriptionOverTheMenuAndEscapeBack) {
  REQUIRE_XDOTOOL();
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // Taller than 4:3, so that the picture lies between black bars above and
  // below and the window pixels do not map one to one.
  ResizeWindow(client_, window_, 700, 650);

  WindowPicture menuPicture;
  const std::vector<std::uint8_t> menu = Press({"Space", "Down"});
  ASSERT_EQ(WaitForPage(menu, menuPicture), "") << "the menu with item 2 highlighted";
  EXPECT_EQ(menuPicture.width, 700);
  EXPECT_EQ(menuPicture.height, 650);

  WindowPicture helpPicture;
  ASSERT_EQ(WaitForPage(Press({"F1"}), helpPicture), "") << "the description's first page";
  const PageView help(helpPicture);
  // The heading in green block letters with their dark grey edge; the
  // page's first line red, the others blue; nothing left of the menu (its
  // highlight and help line colours).
  EXPECT_GT(help.Count(20, 15, 319, 40, 2), 0);
  EXPECT_GT(help.Count(20, 15, 319, 40, 8), 0);
  EXPECT_GT(help.Count(20, 45, 294, 50, 4), 0);
  EXPECT_EQ(help.Count(20, 45, 294, 50, 1), 0);
  EXPECT_GT(help.Count(20, 55, 294, 190, 1), 0);
  EXPECT_EQ(help.Count(20, 55, 294, 190, 4), 0);
  EXPECT_EQ(help.Count(0, 0, 319, 199, 9), 0);
  EXPECT_EQ(help.Count(0, 0, 319, 199, 5), 0);

  EXPECT_EQ(Press({"Esc"}), menu) << "headless, the menu is back";
  EXPECT_EQ(WaitForPicture(menuPicture), "") << "the window shows the menu as before the description";
}

TEST_F(ScreensTest, APieceMovedAndDroppedLandsWhereTheKeysPutItHeadless) {
  REQUIRE_XDOTOOL();
  // Every piece shape 9, no random squares, speed Slow: the keys of the game
  // must all come within its first step (one second) to match the headless
  // run, which types them at once. Should the machine be too slow to type
  // them in time, the game is started again.
  WindowPicture gamePicture;
  bool inTime = false;
  for (int attempt = 0; attempt < 3 && !inTime; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(Start({"9"}));
    WindowPicture optionsPicture;
    ASSERT_EQ(WaitForPage(Press({"Space", "1", "Enter", "Up", "Enter"}), optionsPicture), "")
        << "the random-squares screen";
    const double typedFrom = MonotonicNow();
    const std::vector<std::uint8_t> game = Press({"Enter", "Left", "Left", "Down", "Esc"});
    inTime = MonotonicNow() - typedFrom < 0.8;
    if (inTime) {
      ASSERT_EQ(WaitForPage(game, gamePicture), "") << "the game under the quit question";
    }
  }
  ASSERT_TRUE(inTime) << "xdotool never typed five keys within 0.8 s";

  const PageView view(gamePicture);
  // The new piece at its start and the dropped one: the same squares (no
  // turn), two columns to the left and down on the floor (row 21).
  const std::set<Cell> falling = CellsOfColour(view, 2, true), landed = CellsOfColour(view, 6, true);
  ASSERT_FALSE(falling.empty());
  int lowest = 0;
  for (const Cell& c : falling) lowest = std::max(lowest, c.second);
  std::set<Cell> expected;
  for (const Cell& c : falling) expected.insert({c.first - 2, c.second + 21 - lowest});
  EXPECT_EQ(landed, expected);
  EXPECT_EQ(view.At(98, 82), 1) << "the quit box over the game";

  // "n": play goes on where it was, the piece falling on from its start.
  Press({"n"});
  const double deadline = MonotonicNow() + 5;
  bool fellOn = false;
  while (!fellOn && MonotonicNow() < deadline) {
    WindowPicture picture;
    if (CaptureWindow(client_, window_, picture)) {
      const PageView now(picture);
      std::set<Cell> lower;
      for (const Cell& c : falling) lower.insert({c.first, c.second + 1});
      fellOn = CellsOfColour(now, 2) == lower && CellsOfColour(now, 6) == landed && now.At(98, 82) != 1;
    }
    usleep(20000);
  }
  EXPECT_TRUE(fellOn) << "the box closed and the piece fell one row";
}

constexpr double TickSeconds = 1 / 18.2;

// Runs of sound: from a non-zero sample to the last one before 10 ms of silence.
std::vector<std::pair<long long, long long>> SoundRuns(const std::vector<std::int16_t>& samples) {
  std::vector<std::pair<long long, long long>> runs;
  const long long gap = static_cast<long long>(RecordingRate / 100);
  for (long long s = 0; s < static_cast<long long>(samples.size()); ++s) {
    if (samples[s] == 0) continue;
    if (runs.empty() || s - runs.back().second >= gap)
      runs.push_back({s, s + 1});
    else
      runs.back().second = s + 1;
  }
  return runs;
}

// A sweep of tones of 0.1 tick each, back to back: each tone where the
// lengths before it put it, at its frequency, lasting 0.1 tick within a
// millisecond.
void ExpectSweep(const std::vector<std::int16_t>& samples, std::pair<long long, long long> run,
                 const std::vector<double>& frequencies) {
  const long long millisecond = static_cast<long long>(RecordingRate / 1000);
  const double toneSamples = 0.1 * TickSeconds * RecordingRate;  // 263.7
  std::vector<long long> starts;
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    const long long nominal = run.first + std::llround(k * toneSamples);
    const long long length = std::llround(toneSamples);
    long long best = nominal;
    double bestMatch = -1;
    for (long long c = std::max(run.first, nominal - 2 * millisecond); c <= nominal + 2 * millisecond; ++c) {
      const double m = Match(samples, c, std::min(length, run.second - c), frequencies[k]);
      if (m > bestMatch) bestMatch = m, best = c;
    }
    EXPECT_GE(bestMatch, 0.97) << frequencies[k] << " Hz";
    starts.push_back(best);
  }
  starts.push_back(run.second);
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    const double seconds = static_cast<double>(starts[k + 1] - starts[k]) / RecordingRate;
    EXPECT_NEAR(seconds, 0.1 * TickSeconds, 0.001) << "tone " << k << ", " << frequencies[k] << " Hz";
    EXPECT_NEAR(MeasuredFrequency(samples, starts[k], starts[k + 1]), frequencies[k], frequencies[k] * 0.03)
        << "tone " << k;
  }
}

TEST_F(ScreensTest, TheSoundSwitchSweepsReachTheAudioDevice) {
  REQUIRE_XDOTOOL();
  const std::string recording = fs::temp_directory_path() / ("stakblok-sweeps-" + std::to_string(getpid()) + ".raw");
  ASSERT_NO_FATAL_FAILURE(Start({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + recording}));
  // Silent on the welcome screen and the menu; F2 on, a key to close the
  // message, F2 off, each screen waited for in the window.
  WindowPicture picture;
  ASSERT_EQ(WaitForPage(Press({"Space"}), picture), "") << "the menu";
  ASSERT_EQ(WaitForPage(Press({"F2"}), picture), "") << "\"Sound is now [ON]\"";
  ASSERT_EQ(WaitForPage(Press({"Space"}), picture), "") << "the menu again";
  ASSERT_EQ(WaitForPage(Press({"F2"}), picture), "") << "\"Sound is now [OFF]\"";
  usleep(200000);  // the last tone's buffers reach the device
  RequestClose(client_, window_);
  ASSERT_EQ(WaitForExit(pid_, 10), 0);
  pid_ = -1;

  const std::vector<std::int16_t> samples = ReadSamples(recording);
  fs::remove(recording);
  const auto runs = SoundRuns(samples);
  ASSERT_EQ(runs.size(), 2u) << "silence, the rising sweep, silence, the falling sweep, silence";
  std::vector<double> rising, falling;
  for (int f = 200; f <= 2000; f += 200) rising.push_back(f);
  falling.assign(rising.rbegin(), rising.rend());
  {
    SCOPED_TRACE("first F2: on");
    ExpectSweep(samples, runs[0], rising);
  }
  {
    SCOPED_TRACE("second F2: off");
    ExpectSweep(samples, runs[1], falling);
  }
}

}  // namespace
