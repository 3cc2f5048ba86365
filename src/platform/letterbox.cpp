/*
 * Fits a centred 4:3 box into a window and maps offsets within it back to page pixels, in whole
 * numbers.
 */
#include "platform/letterbox.h"

#include <algorithm>

Letterbox LetterboxFor(int windowWidth, int windowHeight) {
  Letterbox box;
  windowWidth = std::max(windowWidth, 1);
  windowHeight = std::max(windowHeight, 1);
  // 4:3: as wide as the window allows, or as tall.
  if (static_cast<long long>(windowWidth) * 3 > static_cast<long long>(windowHeight) * 4) {
    // A 1000 x 600 window comes here (3000 > 2400): the box is 800 x 600 at x = 100.
    box.height = windowHeight;
    box.width = std::max(1, static_cast<int>(static_cast<long long>(windowHeight) * 4 / 3));
  } else {
    box.width = windowWidth;
    box.height = std::max(1, static_cast<int>(static_cast<long long>(windowWidth) * 3 / 4));
  }
  box.x = (windowWidth - box.width) / 2;
  box.y = (windowHeight - box.height) / 2;
  return box;
}

int SourcePixel(int d, int size, int pixels) {
  // With size 4 and pixels 2, d = 1 gives 6 / 8 = 0 and d = 2 gives 10 / 8 = 1.
  return static_cast<int>((2LL * d + 1) * pixels / (2LL * size));
}
