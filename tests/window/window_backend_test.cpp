// The window backend in the test process on an X server of the test's own:
// what the window shows, and what typing on it gives PollKey.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "own_display.h"
#include "platform/backend.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/sdl/keys.h"

namespace {

std::string Ext(char c) { return std::string{'\0', c}; }

// Every colour, edges one page pixel apart in both directions.
void DrawPattern() {
  for (int y = 0; y < ScreenHeight; ++y)
    for (int x = 0; x < ScreenWidth; ++x) SetPixel(x, y, (x ^ (y * 3) ^ (x / 7) ^ (y / 5)) & 15);
}

using WindowPictureTest = InProcessWindow;

TEST_F(WindowPictureTest, ShowsPage0ScaledIntoTheLetterbox) {
  Open();
  DrawPattern();
  PollFor(0.2);
  struct Size {
    int width, height;
  };
  // The default window, then resized by hand: wider, taller, odd sizes, a
  // full screen's.
  const Size sizes[] = {{960, 720}, {1000, 500}, {500, 600}, {643, 401}, {1280, 1024}};
  for (const Size& size : sizes) {
    if (size.width != 960) {
      ResizeWindow(client_, window_, size.width, size.height);
      PollFor(0.3);
    }
    WindowPicture picture;
    ASSERT_TRUE(CaptureWindow(client_, window_, picture));
    ASSERT_EQ(picture.width, size.width);
    ASSERT_EQ(picture.height, size.height);
    EXPECT_EQ(FirstDifference(picture, ExpectedWindow(PagePixels(0), picture.width, picture.height)), "")
        << size.width << "x" << size.height;
  }
  // No smaller than the screen itself; only a window manager can hold the
  // window to that.
  int minWidth = 0, minHeight = 0;
  ASSERT_TRUE(MinimumWindowSize(client_, window_, minWidth, minHeight));
  EXPECT_EQ(minWidth, 320);
  EXPECT_EQ(minHeight, 200);
  // A change on page 0 reaches the window too (only its rows are sent).
  FillBox(100, 50, 150, 80, 12);
  DrawLine(0, 199, 319, 199, 15);
  PollFor(0.1);
  WindowPicture picture;
  ASSERT_TRUE(CaptureWindow(client_, window_, picture));
  EXPECT_EQ(FirstDifference(picture, ExpectedWindow(PagePixels(0), picture.width, picture.height)), "");
}

// Alt+Enter on a server without a window manager: nobody gives the window
// the full screen, so it keeps its size; the picture must be laid out for
// the size it really has, and the second Alt+Enter must give back exactly
// the window and the picture of before.
TEST_F(WindowPictureTest, AltEnterTwiceGivesBackThePictureWithoutAWindowManager) {
  REQUIRE_XDOTOOL();
  Open();
  DrawPattern();
  MoveResizeWindow(client_, window_, 40, 30, 800, 500);
  PollFor(0.3);
  struct Seen {
    int x = 0, y = 0;
    WindowPicture picture;
  };
  auto look = [this](Seen& seen) {
    ASSERT_TRUE(WindowPosition(client_, window_, seen.x, seen.y));
    ASSERT_TRUE(CaptureWindow(client_, window_, seen.picture));
    EXPECT_EQ(FirstDifference(seen.picture, ExpectedWindow(PagePixels(0), seen.picture.width, seen.picture.height)),
              "")
        << seen.picture.width << "x" << seen.picture.height;
  };
  auto altEnter = [this] {
    EXPECT_EQ(Xdotool(server_.display, {"key", "alt+Return"}), 0);
    PollFor(0.5);
  };
  Seen before, full, after;
  look(before);
  EXPECT_EQ(before.picture.width, 800);
  EXPECT_EQ(before.picture.height, 500);
  altEnter();
  look(full);
  altEnter();
  look(after);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  ASSERT_EQ(after.picture.width, before.picture.width);
  ASSERT_EQ(after.picture.height, before.picture.height);
  EXPECT_TRUE(after.picture.pixels == before.picture.pixels);
}

using WindowKeysTest = InProcessWindow;

TEST_F(WindowKeysTest, FullScreenOptionAndAltEnterToggle) {
  REQUIRE_XDOTOOL();
  Open(true);  // as --fullscreen
  // The test's server has no window manager to give a window the full
  // screen when it asks, so the switch is seen in SDL's own state (and the
  // picture at a full screen's size in the letterbox tests).
  SDL_Window* sdlWindow = nullptr;
  for (Uint32 id = 1; id < 1000 && sdlWindow == nullptr; ++id) sdlWindow = SDL_GetWindowFromID(id);
  ASSERT_NE(sdlWindow, nullptr);
  EXPECT_NE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN, 0u);
  auto altEnter = [this] {
    const pid_t typist =
        StartProgram({{"xdotool", "key", "alt+Return"}, {"DISPLAY=" + server_.display}, "", "", "", ""});
    PollFor(0.4);
    EXPECT_EQ(WaitForExit(typist, 10), 0);
  };
  altEnter();
  EXPECT_EQ(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN, 0u);
  altEnter();
  EXPECT_NE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN, 0u);
  // Alt+Enter types nothing.
  EXPECT_EQ(QueuedKeyCount(), 0);
}

TEST_F(WindowKeysTest, KeysArriveAsThePcsCodesInTheOrderTyped) {
  REQUIRE_XDOTOOL();
  Open();
  struct Key {
    const char* name;  // as xdotool names it
    std::string code;
  };
  const Key keys[] = {
      {"Up", Ext('H')},         {"Down", Ext('P')},       {"Left", Ext('K')},       {"Right", Ext('M')},
      {"KP_Up", Ext('H')},      {"KP_Left", Ext('K')},    {"KP_Home", Ext('G')},    {"Delete", Ext('S')},
      {"Home", Ext('G')},       {"End", Ext('O')},        {"Prior", Ext('I')},      {"Next", Ext('Q')},
      {"Insert", Ext('R')},     {"F1", Ext(';')},         {"F2", Ext('<')},         {"F10", Ext('D')},
      {"F11", Ext('\x85')},     {"F12", Ext('\x86')},     {"Return", "\r"},         {"KP_Enter", "\r"},
      {"Escape", "\x1b"},       {"BackSpace", "\b"},      {"ctrl+BackSpace", "\x7f"}, {"Tab", "\t"},
      {"y", "y"},               {"shift+n", "N"},         {"3", "3"},               {"space", " "},
      {"period", "."},          {"shift+1", "!"},
  };
  std::vector<std::string> arguments = {"xdotool", "key", "--delay", "15"};
  std::vector<std::string> expected;
  for (const Key& key : keys) {
    arguments.push_back(key.name);
    expected.push_back(key.code);
  }
  // The queue holds 15 keys, so they are taken as they come.
  const pid_t typist = StartProgram({arguments, {"DISPLAY=" + server_.display}, "", "", "", ""});
  std::vector<std::string> typed;
  for (const Arrival& arrival : PollFor(10, expected.size())) typed.push_back(arrival.code);
  EXPECT_EQ(WaitForExit(typist, 10), 0);
  EXPECT_EQ(typed, expected);
}

TEST_F(WindowKeysTest, TextIsTypedWithTheKeyboardLayout) {
  REQUIRE_XDOTOOL();
  Open();
  ASSERT_EQ(Xdotool(server_.display, {"type", "--delay", "15", "Hi, 42?"}), 0);
  std::vector<std::string> typed;
  for (const Arrival& arrival : PollFor(10, 7)) typed.push_back(arrival.code);
  EXPECT_EQ(typed, (std::vector<std::string>{"H", "i", ",", " ", "4", "2", "?"}));
}

TEST_F(WindowKeysTest, AHeldKeyRepeatsAtThePcsPaceNotTheDesktops) {
  REQUIRE_XDOTOOL();
  Open();
  // The X server's own auto-repeat (25 a second after 660 ms here) must
  // not come through; the PC's typematic must.
  const pid_t holder = StartProgram({{"xdotool", "keydown", "Right", "sleep", "1.2", "keyup", "Right"},
                                     {"DISPLAY=" + server_.display}, "", "", "", ""});
  const std::vector<Arrival> keys = PollFor(1.6);
  ASSERT_EQ(WaitForExit(holder, 10), 0);
  ASSERT_GE(keys.size(), 5u);
  // Half a second to the first repeat, then 10.9 a second.
  EXPECT_NEAR(keys[1].at - keys[0].at, 0.5, 0.03);
  for (std::size_t i = 2; i < keys.size(); ++i) EXPECT_NEAR(keys[i].at - keys[i - 1].at, 1 / 10.9, 0.03) << i;
  for (const Arrival& key : keys) EXPECT_EQ(key.code, Ext('M'));
  // Held 1.2 s: the press and 1 + 0.7 x 10.9 repeats, give or take one
  // for the start and end of xdotool.
  EXPECT_NEAR(static_cast<double>(keys.size()), static_cast<double>(1 + TypematicRepeats(1.2L)), 1.0);
}

}  // namespace
