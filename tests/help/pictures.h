// Pictures of the description viewer, built in the test process with the
// same drawing primitives the game uses, to compare with what it showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Picture = std::vector<std::uint8_t>;  // 320 x 200 colour numbers, row by row

// Page 0 as it stands now.
Picture Screen();
// A screenshot written by a key script's "shot".
Picture ReadShot(const std::string& path);
// Equal pictures, or how many pixels differ and where the first one is.
::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual);

// A text as a 46-byte record: cut or filled with blanks.
std::string Padded(std::string text);
// The records of a description file's bytes; a short last record as it is.
std::vector<std::string> SplitRecords(const std::string& bytes);

// Draws, on a cleared page 0, page `page` of a description whose records
// (from record 1) are `records`, and returns the picture. Records past the
// end are blank lines. Needs the font.
Picture PagePicture(const std::vector<std::string>& records, int page);
// Draws the missing-file message the same way and returns the picture.
Picture MissingFilePicture();
// Draws a busy scene over the whole of page 0 (stripes of all 16 colours
// and a line of text) and returns it: what a viewer must put back.
Picture BusyScene();
