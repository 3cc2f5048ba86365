// Scales a screenshot for the README: scaleshot INPUT OUTPUT WIDTH HEIGHT.
// The 320 x 200 screen fills a WIDTH x HEIGHT picture of 4:3 exactly as the
// game's window of that size shows it (each pixel the screen pixel under
// its centre), still in colour numbers and the game's palette.
#include <charconv>
#include <iostream>
#include <string_view>
#include <vector>

#include "platform/letterbox.h"
#include "platform/posix/screenshot.h"
#include "platform/screen.h"

namespace {

bool ReadSize(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 8192;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 5 || !ReadSize(argv[3], width) || !ReadSize(argv[4], height)) {
    std::cerr << "usage: scaleshot INPUT OUTPUT WIDTH HEIGHT (each from 1 to 8192)\n";
    return 2;
  }
  const Letterbox box = LetterboxFor(width, height);
  if (box.width != width || box.height != height) {
    std::cerr << "scaleshot: " << width << " x " << height << " is not 4:3; " << box.width << " x " << box.height
              << " would be\n";
    return 2;
  }
  std::vector<std::uint8_t> screen;
  int screenWidth = 0, screenHeight = 0;
  if (!ReadIndexedPng(argv[1], screen, screenWidth, screenHeight) || screenWidth != ScreenWidth ||
      screenHeight != ScreenHeight) {
    std::cerr << argv[1] << ": not a screenshot of the game (an indexed 320 x 200 PNG)\n";
    return 1;
  }
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const int sourceY = SourcePixel(y, height, ScreenHeight);
    for (int x = 0; x < width; ++x)
      picture[static_cast<std::size_t>(y) * width + x] = screen[sourceY * ScreenWidth + SourcePixel(x, width, ScreenWidth)];
  }
  if (!WriteIndexedPng(argv[2], picture.data(), width, height)) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
