// Where the 320 x 200 picture goes in a window of any size, for every
// backend that shows it scaled.
#pragma once

// Where the 320 x 200 picture lies in a window of this size: the largest
// rectangle of 4:3 (a pixel 1.2 times as tall as wide) that fits, centred,
// black bars on the other sides.
struct Letterbox {
  int x = 0, y = 0, width = 0, height = 0;
};
Letterbox LetterboxFor(int windowWidth, int windowHeight);

// The page pixel shown at offset `d` (0 .. size - 1) into a letterbox side
// of `size` window pixels that shows `pixels` page pixels: the one under
// the window pixel's centre.
int SourcePixel(int d, int size, int pixels);
