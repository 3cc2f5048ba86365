// A private X server (Xvfb) for a window test or benchmark, and what they
// do with windows on it: find the game's window, read its picture back, ask
// it to close as a window manager would, type with xdotool.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/xvfb.h"

// Xvfb with a 1280 x 1024 screen unless told otherwise.
inline bool StartXvfb(XvfbServer& server, std::string& why) { return StartXvfb(server, why, 1280, 1024); }

struct WindowPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
};

// A connection of the test's own to the server.
struct XClient {
  void* display = nullptr;  // Display*
};
bool ConnectX(XClient& client, const std::string& display);
void DisconnectX(XClient& client);

// The top-level window whose _NET_WM_PID is `pid` (0 if none shows up in time).
unsigned long FindWindowOf(XClient& client, pid_t pid, double timeoutSeconds);
bool WindowSize(XClient& client, unsigned long window, int& width, int& height);
// Its title as a window manager shows it: _NET_WM_NAME, UTF-8 bytes as set
// (empty when it has none).
std::string WindowTitle(XClient& client, unsigned long window);
// The smallest size the window asks a window manager to allow
// (WM_NORMAL_HINTS); false when it asks for none.
bool MinimumWindowSize(XClient& client, unsigned long window, int& width, int& height);
// Its place on the screen: the top left corner, in the root window.
bool WindowPosition(XClient& client, unsigned long window, int& x, int& y);
bool CaptureWindow(XClient& client, unsigned long window, WindowPicture& picture);
// Only the rectangle (x, y, width, height) of the window: cheap enough to
// poll many times a second.
bool CaptureArea(XClient& client, unsigned long window, int x, int y, int width, int height, WindowPicture& picture);
// The window pixel that shows page pixel (px, py) of the 320 x 200 picture in
// a window of this size: the middle one of those that show it (the picture
// fills the largest centred 4:3 rectangle, each window pixel showing the
// page pixel under its centre).
void WindowPixelOf(int windowWidth, int windowHeight, int px, int py, int& wx, int& wy);
// KeyPress events on the window come to this client as well (X hands them
// to every client that asks), so that a measurement sees the moment a key
// reaches the program.
void WatchKeyPresses(XClient& client, unsigned long window);
// Waits for the next KeyPress on a watched window: the MonotonicNow at which
// it came; negative when none came in time.
double NextKeyPress(XClient& client, double timeoutSeconds);
// WM_DELETE_WINDOW, the close button of a window manager.
void RequestClose(XClient& client, unsigned long window);
// Also moves it to the top left corner of the screen.
void ResizeWindow(XClient& client, unsigned long window, int width, int height);
void MoveResizeWindow(XClient& client, unsigned long window, int x, int y, int width, int height);
// Gives the window the keyboard focus, so that typed keys reach it.
void FocusWindow(XClient& client, unsigned long window);

// Runs xdotool with these arguments on the display; its exit status.
int Xdotool(const std::string& display, const std::vector<std::string>& arguments);

// Seconds on CLOCK_MONOTONIC, the clock of STAKBLOK_REPORT_FIRST_FRAME.
double MonotonicNow();
// Waits until `path` holds `text`; the file's content.
bool WaitForText(const std::string& path, const std::string& text, double timeoutSeconds, std::string* content = nullptr);
