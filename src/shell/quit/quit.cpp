#include "shell/quit/quit.h"

#include <string>

#include "platform/platform.h"
#include "shared/letters.h"
#include "text/dialog.h"
#include "text/text.h"

void DecayStep(int variant, int x, int y) {
  const int c = GetPixel(x, y);
  switch (variant) {
    case 1:  // colours run down
      if (c != 0) DrawLine(x, y, x, y + 3, c);
      break;
    case 2:  // black spreads
      if (c == 0) {
        DrawLine(x - 1, y, x + 1, y, 0);
        DrawLine(x, y - 1, x, y + 1, 0);
      }
      break;
    case 3:
      if (c != 0) {
        DrawLine(x - 1, y, x + 1, y, c);
        DrawLine(x, y - 1, x, y + 1, 0);
      }
      break;
    case 4:  // black spreads fast
      if (c == 0) {
        DrawLine(x - 3, y, x + 3, y, 0);
        DrawLine(x, y - 3, x, y + 3, 0);
      }
      break;
    case 5:  // colours grow
      if (c != 0) {
        DrawLine(x - 1, y, x + 1, y, c);
        DrawLine(x, y - 1, x, y + 1, c);
      }
      break;
    default:
      break;
  }
}

void ConfirmQuit() {
  KeyTrapOff(TrapKey::F1);
  KeyTrapOff(TrapKey::F2);
  OpenDialog(SavedPage::Quit, 98, 82, 222, 112);
  DrawText(108, 90, "Do you really want", 6, 0);
  DrawText(108, 100, "to quit (Y/N)?", 6, 0);
  for (;;) {
    // The whole key in capitals, so that an extended key (NUL and a scan
    // character) is never taken for "Y" or "N".
    const std::string key = UpperCopy(WaitForKey());
    if (key == "N") {
      CloseDialog(SavedPage::Quit);
      KeyTrapOn(TrapKey::F1);
      KeyTrapOn(TrapKey::F2);
      return;
    }
    if (key == "Y") break;
  }
  FillBox(100, 84, 220, 110, 0);
  DrawText(108, 95, "Press any key...", 2, 0);
  const int variant = RandomWhole(5, 1);
  // One pixel per pass and one poll per pass: an empty poll lets about a
  // millisecond pass, so the picture crumbles at about 1000 pixels a second.
  for (;;) {
    const int x = RandomWhole(ScreenWidth);
    const int y = RandomWhole(ScreenHeight);
    DecayStep(variant, x, y);
    if (!PollKey().empty()) break;
  }
  EndProgram();
}
