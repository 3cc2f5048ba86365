/*
 * Keeps six pages of one byte per pixel in memory and draws on page 0 with clipped lines, boxes
 * and pen commands. Drawing ends in Plot, which raises a version number when a pixel really
 * changes, so a reader can tell from Page0Version whether the picture is new. Until
 * OpenGraphicsScreen succeeds, console text is also gathered in a transcript. The pages, the pen
 * and the phase are shared by all these functions, and the public drawing and console calls look
 * at the key traps before they do their work.
 */
#include "platform/screen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/key_traps.h"
#include "platform/program.h"

namespace {

struct ScreenState {
  std::uint8_t pages[PageCount][ScreenWidth * ScreenHeight] = {};
  bool graphics = false;
  std::uint64_t version = 0;
  int penX = 0;
  int penY = 0;
  std::string transcript;  // the text console's, see ConsoleTranscript
};
ScreenState screen;

// Coordinates far off the screen are brought into a range where the line
// loops stay short and nothing overflows; the visible pixels are unchanged.
int Limit(int v) { return std::clamp(v, -32768, 32767); }

// Clips each pixel, so the line code may run off the screen freely. Only the low four bits of the
// colour count: 17 draws as 1. Writing the value already there leaves the version alone.
void Plot(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) return;
  std::uint8_t& cell = screen.pages[0][y * ScreenWidth + x];
  const std::uint8_t value = static_cast<std::uint8_t>(colour & 15);
  if (cell != value) {
    cell = value;
    ++screen.version;
  }
}

// Bresenham's line for any direction, both ends included. From (0,0) to (3,1), err starts at 3 - 1
// = 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
void Line(int x1, int y1, int x2, int y2, int colour) {
  x1 = Limit(x1), y1 = Limit(y1), x2 = Limit(x2), y2 = Limit(y2);
  const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    Plot(x1, y1, colour);
    if (x1 == x2 && y1 == y2) break;
    // Both tests use this one value, taken before either changes err, so a single step can move in
    // x and y together.
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x1 += sx;
    if (e2 <= dx) err += dx, y1 += sy;
  }
}

}  // namespace

void OpenGraphicsScreen() {
  CheckKeyTraps();
  // Pushes out console text still buffered in stdout before the backend takes over the display.
  std::fflush(stdout);
  std::string error;
  if (!CurrentBackend().OpenScreen(error)) {
    std::fprintf(stderr, "stakblok: %s\n", error.c_str());
    screen.transcript += "stakblok: " + error + "\n";
    MarkStartupFailure();
    EndProgram();
  }
  screen.graphics = true;
  ++screen.version;
}

void ClearScreen() {
  CheckKeyTraps();
  // In the text phase there is no picture to clear, so the transcript and the console are emptied
  // instead. Later calls blank page 0 only; the other pages and the pen stay as they are.
  if (!screen.graphics) {
    screen.transcript.clear();
    CurrentBackend().ConsoleClear();
    return;
  }
  std::memset(screen.pages[0], 0, sizeof screen.pages[0]);
  ++screen.version;
}

void SetPixel(int x, int y, int colour) {
  CheckKeyTraps();
  Plot(x, y, colour);
}

void ResetPixel(int x, int y) {
  CheckKeyTraps();
  Plot(x, y, 0);
  // This also places the pen for TurtleDraw; SetPixel, DrawLine and the boxes leave it where it
  // was.
  screen.penX = Limit(x);
  screen.penY = Limit(y);
}

void DrawLine(int x1, int y1, int x2, int y2, int colour) {
  CheckKeyTraps();
  Line(x1, y1, x2, y2, colour);
}

void DrawBox(int x1, int y1, int x2, int y2, int colour) {
  CheckKeyTraps();
  Line(x1, y1, x2, y1, colour);
  Line(x2, y1, x2, y2, colour);
  Line(x2, y2, x1, y2, colour);
  Line(x1, y2, x1, y1, colour);
}

void FillBox(int x1, int y1, int x2, int y2, int colour) {
  CheckKeyTraps();
  // Puts the corners in order and cuts them to the screen. A box wholly outside leaves an empty
  // range: x from 350 to 400 gives left 350 and right 319, so nothing is drawn.
  const int left = std::max(std::min(x1, x2), 0), right = std::min(std::max(x1, x2), ScreenWidth - 1);
  const int top = std::max(std::min(y1, y2), 0), bottom = std::min(std::max(y1, y2), ScreenHeight - 1);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) Plot(x, y, colour);
}

int GetPixel(int x, int y) {
  CheckKeyTraps();
  if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) return 0;
  return screen.pages[0][y * ScreenWidth + x];
}

void CopyPage(int source, int target) {
  CheckKeyTraps();
  if (source < 0 || target < 0 || source >= PageCount || target >= PageCount || source == target) return;
  // Copying an identical page would change nothing, so it returns before the version is raised.
  if (std::memcmp(screen.pages[target], screen.pages[source], sizeof screen.pages[0]) == 0) return;
  std::memcpy(screen.pages[target], screen.pages[source], sizeof screen.pages[0]);
  if (target == 0) ++screen.version;
}

// Each command is a letter with an optional number. With the pen at (100,50), "c4 r10 d5" draws in
// colour 4 to (110,50) and then to (110,55). The colour starts at 15 in every call, while the pen
// carries over to the next.
void TurtleDraw(std::string_view commands) {
  CheckKeyTraps();
  int colour = 15;
  std::size_t i = 0;
  while (i < commands.size()) {
    const char command = static_cast<char>(std::tolower(static_cast<unsigned char>(commands[i++])));
    long n = 0;
    bool haveNumber = false;
    // Blanks are skipped even between digits, so "r1 0" moves by 10.
    while (i < commands.size() && (commands[i] == ' ' || std::isdigit(static_cast<unsigned char>(commands[i])))) {
      if (commands[i] != ' ') {
        // Capped at every digit, so a long row of digits cannot overflow.
        n = std::min(n * 10 + (commands[i] - '0'), 32767L);
        haveNumber = true;
      }
      ++i;
    }
    // A missing number means 1, while a written 0 stays 0 and draws just the pen's own pixel.
    if (!haveNumber) n = 1;
    int dx = 0, dy = 0;
    switch (command) {
      case 'c': colour = static_cast<int>(n); continue;
      case 'u': dy = -1; break;
      case 'd': dy = 1; break;
      case 'l': dx = -1; break;
      case 'r': dx = 1; break;
      case 'e': dx = 1, dy = -1; break;
      case 'f': dx = 1, dy = 1; break;
      case 'g': dx = -1, dy = 1; break;
      case 'h': dx = -1, dy = -1; break;
      default: continue;  // blanks and anything unknown
    }
    // Pen and distance are both bounded, so the sum fits an int before it is limited again.
    const int x2 = Limit(screen.penX + dx * static_cast<int>(n));
    const int y2 = Limit(screen.penY + dy * static_cast<int>(n));
    Line(screen.penX, screen.penY, x2, y2, colour);
    screen.penX = x2;
    screen.penY = y2;
  }
}

void ConsoleWrite(std::string_view text) {
  CheckKeyTraps();
  if (!screen.graphics) screen.transcript += text;
  CurrentBackend().ConsoleWrite(text);
}

void ConsoleWriteLine(std::string_view text) {
  CheckKeyTraps();
  if (!screen.graphics) (screen.transcript += text) += '\n';
  CurrentBackend().ConsoleWrite(std::string(text) + '\n');
}

bool GraphicsScreenIsOpen() { return screen.graphics; }
// A page number out of range gives the nearest page: -1 gives page 0 and 9 gives page 5.
const std::uint8_t* PagePixels(int page) { return screen.pages[std::clamp(page, 0, PageCount - 1)]; }
std::uint64_t Page0Version() { return screen.version; }

void ResetScreenForTest() {
  std::memset(screen.pages, 0, sizeof screen.pages);
  screen.graphics = false;
  screen.penX = screen.penY = 0;
  screen.transcript.clear();
  // Raised rather than set back to 0, so a reader that remembers an earlier number still notices
  // the change.
  ++screen.version;
}

std::string ConsoleTranscript() { return screen.transcript; }
