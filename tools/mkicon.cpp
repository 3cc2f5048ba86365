// Builds the desktop icon at one size from data/icon.txt: mkicon SOURCE OUTPUT SIZE.
// The 16 x 16 picture is scaled up by whole pixels, as the game's screen is,
// and written as the game writes its screenshots: colour numbers in the
// game's palette.
#include <charconv>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/screenshot.h"

namespace {

constexpr int SourceSize = 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mkicon SOURCE OUTPUT SIZE\n";
    return 2;
  }
  const std::string_view sizeText = argv[3];
  int size = 0;
  const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
  if (error != std::errc() || end != sizeText.data() + sizeText.size() || size < SourceSize || size > 4096 ||
      size % SourceSize != 0) {
    std::cerr << "mkicon: the size is a multiple of 16 from 16 to 4096, not " << sizeText << "\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  // Lines starting with "#" are comments; every other line is a row.
  std::vector<std::uint8_t> source;
  int rows = 0, lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    bool good = line.size() == SourceSize;
    for (std::size_t i = 0; good && i < line.size(); ++i) good = HexDigit(line[i]) >= 0;
    if (!good) {
      std::cerr << argv[1] << ":" << lineNumber << ": a row is 16 colour numbers, one hex digit each\n";
      return 1;
    }
    for (char c : line) source.push_back(static_cast<std::uint8_t>(HexDigit(c)));
    ++rows;
  }
  if (rows != SourceSize) {
    std::cerr << argv[1] << ": the icon has 16 rows, not " << rows << "\n";
    return 1;
  }
  const int scale = size / SourceSize;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) pixels[y * size + x] = source[(y / scale) * SourceSize + x / scale];
  if (!WriteIndexedPng(argv[2], pixels.data(), size, size)) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
