/*
 * Builds expected screens and compares them with what the viewer showed. The expected pictures are
 * drawn on page 0 itself and then copied out, replacing whatever was there, so a test has to build
 * them before it draws the scene the viewer is to cover.
 */
#include "pictures.h"

#include "platform/backend.h"
#include "platform/posix/screenshot.h"
#include "platform/screen.h"
#include "text/text.h"

Picture Screen() { return Picture(PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight); }

Picture ReadShot(const std::string& path) {
  Picture pixels;
  int width = 0, height = 0;
  // A wrong size fails the test here too; the empty result then differs in size from a full
  // picture.
  if (!ReadIndexedPng(path, pixels, width, height) || width != ScreenWidth || height != ScreenHeight) {
    ADD_FAILURE() << "no screenshot " << path;
    return {};
  }
  return pixels;
}

::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual) {
  // Must come first: the loop indexes both pictures by the expected size.
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
  int differing = 0, first = -1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    if (first < 0) first = static_cast<int>(i);
    ++differing;
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  // The index runs row by row, so with a width of 320, index 650 is pixel (10, 2).
  return ::testing::AssertionFailure() << differing << " pixels differ, the first at (" << first % ScreenWidth
                                       << ", " << first / ScreenWidth << "): expected colour "
                                       << int{expected[first]} << ", got " << int{actual[first]};
}

std::string Padded(std::string text) {
  text.resize(46, ' ');
  return text;
}

std::vector<std::string> SplitRecords(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size(); at += 46) records.push_back(bytes.substr(at, 46));
  return records;
}

Picture PagePicture(const std::vector<std::string>& records, int page) {
  ClearScreen();
  DrawBlockText(20, 15, 3, "Description:", 2, 8);
  for (int j = 1; j <= 15; ++j) {
    const std::size_t index = static_cast<std::size_t>(15 * (page - 1) + j - 1);
    const std::string line = index < records.size() ? Padded(records[index]) : std::string(46, ' ');
    DrawText(20, 35 + 10 * j, line, j == 1 ? 4 : 1, 2);
  }
  return Screen();
}

Picture MissingFilePicture() {
  ClearScreen();
  DrawBlockText(20, 15, 3, "Description:", 2, 8);
  DrawText(20, 50, "ERROR! File missing: STAKBLOK.DSC", 4, 0);
  DrawText(20, 70, "Press a key to continue...", 1, 0);
  return Screen();
}

Picture BusyScene() {
  // Forty bands of 8 pixels fill the 320 columns; colours repeat from band 16.
  for (int band = 0; band < 40; ++band) FillBox(band * 8, 0, band * 8 + 7, ScreenHeight - 1, band % 16);
  DrawText(3, 3, "A screen that must come back as it was", 15, 2);
  return Screen();
}
