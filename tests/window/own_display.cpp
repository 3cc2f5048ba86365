/*
 * Lets tests watch the game's window on an X server of their own. SetUp starts Xvfb and connects a
 * client to it; after that a test either launches the game as a separate process from what
 * WindowGame returns, or calls Open to run the window backend inside the test process and collects
 * keys with PollFor. ExpectedWindow works out from a page what the window must show, and
 * FirstDifference compares that with a picture of it.
 */
#include "own_display.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/sdl/window.h"
#include "platform/speaker.h"

namespace {

// The 16 colours as the game must show them.
constexpr std::uint32_t Colours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

}  // namespace

Launch OwnDisplay::WindowGame(const std::string& directory, const std::vector<std::string>& arguments) const {
  Launch launch;
  launch.argv = {STAKBLOK_EXE};
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.env = {"DISPLAY=" + server_.display, "WAYLAND_DISPLAY", "STAKBLOK_REPORT_FIRST_FRAME=1",
                "SDL_AUDIODRIVER=dummy"};
  launch.directory = directory;
  return launch;
}

void OwnDisplay::SetUp() {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  std::string why;
  ASSERT_TRUE(StartXvfb(server_, why)) << why;
  ASSERT_TRUE(ConnectX(client_, server_.display)) << server_.display;
}

void OwnDisplay::TearDown() {
  DisconnectX(client_);
  StopXvfb(server_);
}

void InProcessWindow::SetUp() {
  OwnDisplay::SetUp();
  // A skip or a failed ASSERT returns only from the function it stands in, so the base SetUp comes
  // back here even without a server.
  if (IsSkipped() || HasFatalFailure()) return;
  setenv("DISPLAY", server_.display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  ResetScreenForTest();
  ResetKeyboardForTest();
  ResetSpeakerForTest();
}

void InProcessWindow::TearDown() {
  // The backend goes before the server its window lives on; it is null when Open was not reached
  // or failed.
  if (backend_ != nullptr) backend_->Shutdown();
  backend_.reset();
  OwnDisplay::TearDown();
}

void InProcessWindow::Open(bool fullscreen) {
  std::string error;
  WindowOptions options;
  options.fullscreen = fullscreen;
  backend_ = CreateWindowBackend(options, error);
  ASSERT_NE(backend_, nullptr) << error;
  SetBackend(backend_.get());
  OpenGraphicsScreen();
  window_ = FindWindowOf(client_, getpid(), 10);
  ASSERT_NE(window_, 0u) << "no window of the test process";
  FocusWindow(client_, window_);
}

std::vector<InProcessWindow::Arrival> InProcessWindow::PollFor(double seconds, std::size_t enough) {
  std::vector<Arrival> keys;
  const double deadline = MonotonicNow() + seconds;
  // Ends early once enough keys have come; a shorter list means that the time ran out.
  while (MonotonicNow() < deadline && keys.size() < enough) {
    std::string key = PollKey();
    if (!key.empty()) keys.push_back({key, MonotonicNow()});
  }
  return keys;
}

std::vector<std::uint32_t> ExpectedWindow(const std::uint8_t* page, int width, int height) {
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) * height, 0);
  // The largest 4:3 rectangle, whole pixels, centred (a spare pixel right or below).
  int w = width, h = height;
  // Cross-multiplied to stay in whole numbers: at 1000 x 500, 3000 > 2000, so w = 666, h = 500 and
  // left = 167. The bars keep the 0 they started with.
  if (width * 3 > height * 4)
    w = height * 4 / 3;
  else
    h = width * 3 / 4;
  const int left = (width - w) / 2, top = (height - h) / 2;
  for (int y = 0; y < h; ++y) {
    // The page row under the pixel's centre: with h = 720, y = 3 gives 0.97, row 0, and y = 4
    // gives 1.25, row 1.
    const int sy = static_cast<int>(std::floor((y + 0.5) * 200 / h));
    for (int x = 0; x < w; ++x) {
      const int sx = static_cast<int>(std::floor((x + 0.5) * 320 / w));
      picture[static_cast<std::size_t>(top + y) * width + left + x] = Colours[page[sy * 320 + sx] & 15];
    }
  }
  return picture;
}

std::string FirstDifference(const WindowPicture& picture, const std::vector<std::uint32_t>& expected) {
  // Equal sizes also keep the loop below within both arrays.
  if (picture.pixels.size() != expected.size()) return "sizes differ";
  int count = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (picture.pixels[i] != expected[i]) {
      if (count++ == 0) first = i;
    }
  if (count == 0) return "";
  char text[160];
  std::snprintf(text, sizeof text, "%d pixels differ, first at (%zu, %zu): %06X instead of %06X", count,
                first % static_cast<std::size_t>(picture.width), first / static_cast<std::size_t>(picture.width),
                picture.pixels[first], expected[first]);
  return text;
}
