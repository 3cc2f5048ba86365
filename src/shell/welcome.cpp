#include "shell/welcome.h"

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared/settings.h"
#include "shell/quit/quit.h"
#include "text/text.h"

namespace {

// Turtle commands from the sparkle's centre; each frame covers the one
// before, and the last repeats the full sparkle so that it can be painted
// over in black.
constexpr std::string_view SparkleFrames[8] = {
    "",
    "rl2rud2",
    "r2l4r2u2d4",
    "r3l6r3u3d6u3hf2hge2",
    "r4l8r4u4d8u4hf2hge2",
    "r5l10r5u5d10u5h2f4h2g2e4",
    "r6l12r6u6d12u6h2f4h2g2e4",
    "r6l12r6u6d12u6h2f4h2g2e4",
};
constexpr int FrameCount = 7;

struct Point {
  int x = 0;
  int y = 0;
};
constexpr Point SparklePositions[7] = {{0, 0}, {301, 73}, {15, 75}, {57, 17}, {74, 147}, {241, 167}, {252, 23}};

constexpr long double FrameSeconds = 0.2L;

void DrawSparkle(Point centre, int colour, int frame) {
  ResetPixel(centre.x, centre.y);
  TurtleDraw("c" + std::to_string(colour) + std::string(SparkleFrames[frame]));
}

}  // namespace

void ShowWelcome() {
  DrawBlockText(60, 20, 3, "Welcome to:", 1, 8);
  DrawBlockText(16, 76, 6, "STAKBLOK", 2, 8);
  DrawBlockText(77, 150, 2, "programmed by", 3, 8);
  DrawBlockText(72, 170, 2, CreditLine, 3, 8);
  for (;;) {
    const int p = RandomWhole(6, 1);
    const Point centre = SparklePositions[p];
    for (int frame = 1; frame <= FrameCount; ++frame) {
      const long double t0 = ClockSeconds();
      for (;;) {
        std::string key = PollKey();
        if (key == KeyEscape) {
          // Declining the question goes back to the sparkles; the Escape
          // itself is used up.
          ConfirmQuit();
          key.clear();
        }
        if (!key.empty()) return;
        if (ClockSeconds() >= t0 + FrameSeconds) break;
      }
      DrawSparkle(centre, 14, frame);
    }
    DrawSparkle(centre, 0, FrameCount);
    if (!PollKey().empty()) return;
  }
}
