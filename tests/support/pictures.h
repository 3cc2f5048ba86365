// Whole-screen pictures for tests: page 0 as colour numbers, compared pixel
// by pixel; a mismatch leaves both pictures as PNGs to look at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/posix/screenshot.h"
#include "platform/screen.h"

using Picture = std::vector<std::uint8_t>;

inline Picture Snapshot() { return Picture(PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight); }

// Puts a picture on page 0 (in-process), so that a test can draw over it.
inline void PaintPicture(const Picture& picture) {
  if (picture.size() != static_cast<std::size_t>(ScreenWidth * ScreenHeight)) return;
  for (int y = 0; y < ScreenHeight; ++y)
    for (int x = 0; x < ScreenWidth; ++x) SetPixel(x, y, picture[y * ScreenWidth + x]);
}

// The picture of a screenshot file; empty when there is none.
inline Picture ReadPicture(const std::string& path) {
  Picture pixels;
  int width = 0, height = 0;
  if (!std::filesystem::exists(path) || !ReadIndexedPng(path, pixels, width, height) || width != ScreenWidth ||
      height != ScreenHeight)
    return {};
  return pixels;
}

inline int CountDifferences(const Picture& a, const Picture& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

inline int CountColour(const Picture& picture, int colour) {
  int n = 0;
  for (std::uint8_t c : picture) n += c == colour;
  return n;
}

// Counted on page 0 itself, without a copy.
inline int CountColourOnScreen(int colour) {
  const std::uint8_t* pixels = PagePixels(0);
  int n = 0;
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) n += pixels[i] == colour;
  return n;
}

// Equal up to `tolerance` differing pixels.
inline ::testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected, const std::string& name,
                                              int tolerance = 0) {
  const std::size_t size = static_cast<std::size_t>(ScreenWidth * ScreenHeight);
  if (actual.size() != size) return ::testing::AssertionFailure() << name << ": no picture";
  if (expected.size() != size) return ::testing::AssertionFailure() << name << ": no expected picture";
  const int differences = CountDifferences(actual, expected);
  if (differences <= tolerance) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  while (actual[first] == expected[first]) ++first;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "stakblok-pictures";
  std::filesystem::create_directories(folder);
  const std::string stem = (folder / name).string();
  WriteIndexedPng(stem + "-actual.png", actual.data(), ScreenWidth, ScreenHeight);
  WriteIndexedPng(stem + "-expected.png", expected.data(), ScreenWidth, ScreenHeight);
  return ::testing::AssertionFailure() << name << ": " << differences << " pixels differ, the first at ("
                                       << first % ScreenWidth << ", " << first / ScreenWidth << "): "
                                       << int(actual[first]) << " instead of " << int(expected[first])
                                       << "; see " << stem << "-actual.png and -expected.png";
}
