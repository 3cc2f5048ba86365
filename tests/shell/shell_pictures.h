// The shell's screens as the tests expect them, drawn in-process from the
// layout tables with the program's own text renderer and font.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shared/settings.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "text/text.h"

// A fresh in-process screen with the built font, to draw expectations on.
inline void StartDrawing() {
  StartInProcess();
  LoadBuiltFont();
}

inline Picture MenuPicture(int selection) {
  ClearScreen();
  DrawBlockText(40, 20, 5, "STAKBLOK", 2, 8);
  for (int y : {0, 50, 150, 180}) DrawBlockText(-1, y, 2, "...........................", 4, 8);
  DrawText(60, 172, "[F1] = Help  [F2] = Sound On/Off", 5, 0);
  const char* items[] = {"[1] Play the Game", "[2] Description & Help", "[3] View HighScore", "[4] Quit"};
  for (int r = 1; r <= 4; ++r) DrawText(80, 20 * r + 58, items[r - 1], r == selection ? 9 : 1, 0);
  return Snapshot();
}

inline Picture WelcomeTextsPicture() {
  ClearScreen();
  DrawBlockText(60, 20, 3, "Welcome to:", 1, 8);
  DrawBlockText(16, 76, 6, "STAKBLOK", 2, 8);
  DrawBlockText(77, 150, 2, "programmed by", 3, 8);
  DrawBlockText(72, 170, 2, CreditLine, 3, 8);
  return Snapshot();
}

inline Picture WithQuitBox(const Picture& under) {
  PaintPicture(under);
  FillBox(98, 82, 222, 112, 0);
  DrawBox(98, 82, 222, 112, 1);
  DrawBox(99, 83, 221, 111, 9);
  DrawText(108, 90, "Do you really want", 6, 0);
  DrawText(108, 100, "to quit (Y/N)?", 6, 0);
  return Snapshot();
}

inline Picture WithPressAnyKey(const Picture& quitBox) {
  PaintPicture(quitBox);
  FillBox(100, 84, 220, 110, 0);
  DrawText(108, 95, "Press any key...", 2, 0);
  return Snapshot();
}

struct SparklePlace {
  int x = 0;
  int y = 0;
};
inline const SparklePlace SparklePlaces[6] = {{301, 73}, {15, 75}, {57, 17}, {74, 147}, {241, 167}, {252, 23}};
inline const char* const SparkleFrames[7] = {
    "rl2rud2",
    "r2l4r2u2d4",
    "r3l6r3u3d6u3hf2hge2",
    "r4l8r4u4d8u4hf2hge2",
    "r5l10r5u5d10u5h2f4h2g2e4",
    "r6l12r6u6d12u6h2f4h2g2e4",
    "r6l12r6u6d12u6h2f4h2g2e4",
};

// `under` with frames 1 to `frames` of a sparkle at `place`; with
// `paintedOver` the seventh frame is then painted over in black.
inline Picture WithSparkle(const Picture& under, SparklePlace place, int frames, bool paintedOver) {
  PaintPicture(under);
  for (int f = 1; f <= frames; ++f) {
    ResetPixel(place.x, place.y);
    TurtleDraw(std::string("c14") + SparkleFrames[f - 1]);
  }
  if (paintedOver) {
    ResetPixel(place.x, place.y);
    TurtleDraw(std::string("c0") + SparkleFrames[6]);
  }
  return Snapshot();
}
