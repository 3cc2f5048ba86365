#include "game/next_shape.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "game/options.h"
#include "game/piece.h"
#include "game/playfield.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "shared/structure_names.h"

namespace {

struct ShapeRange {
  int count;
  int first;
};

// Shape numbers drawn by structures 1 to StructureCount.
constexpr ShapeRange StructureRanges[] = {{8, 1}, {15, 1}, {7, 9}, {26, 1}, {29, 9}, {36, 9}};
static_assert(std::size(StructureRanges) == StructureCount);

ShapeRange RangeOf(int structure) {
  if (structure < 1 || structure > StructureCount) structure = 3;  // the options never give another
  return StructureRanges[structure - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The preview box at grid column 22, row 3.
constexpr int PreviewColumn = 22, PreviewRow = 3;

}  // namespace

long double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) number += text[i++], digits = true;
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && IsDigit(text[i])) number += text[i++], digits = true;
  }
  if (!digits) return 0;
  // An exponent counts only when digits follow it ("1E" is 1).
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    std::size_t k = i + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && IsDigit(text[k])) {
      number += 'E';
      number.append(text.substr(i + 1, k - i - 1));
      while (k < text.size() && IsDigit(text[k])) number += text[k++];
    }
  }
  // The text holds nothing but a plain decimal number now (the program keeps
  // the "C" locale, so the point is "."), and strtold reads all of it:
  // correctly rounded for any number of digits, infinite past the range.
  return std::strtold(number.c_str(), nullptr);
}

float CommandLineShape() {
  const long double value = LeadingNumber(CommandTail());
  return value >= 1 && value <= ShapeCount ? static_cast<float>(value) : 0.0f;
}

void ChooseNextShape() {
  Piece.LandedShape = RoundToInt16(Piece.CurrentShape);
  Piece.CurrentShape = Piece.NextShape;
  const ShapeRange range = RangeOf(GameOptions.Structure);
  Piece.NextShape = static_cast<float>(RandomWhole(range.count, range.first));
  // The draw above is made in any case, so the random numbers run the same
  // with and without a forced shape.
  const float forced = CommandLineShape();
  if (forced != 0) Piece.NextShape = forced;
}

void DrawNextShape() {
  DrawBox(195, 25, 240, 70, 8);
  DrawBox(196, 26, 239, 69, 7);
  for (int i = 1; i <= ShapeBoxSize; ++i)
    for (int j = 1; j <= ShapeBoxSize; ++j)
      PaintCell(PreviewColumn + j - 1, PreviewRow + i - 1, ShapeCell(Piece.NextShape, j, i) != 0 ? 2 : 0);
}
