#include "text/text.h"

#include "platform/platform.h"
#include "text/font.h"

namespace {

constexpr int GlyphColumns = 5;
constexpr int GlyphRows = 6;
constexpr int Advance = GlyphColumns + 1;        // a gap column after every glyph
constexpr int StackAdvance = GlyphRows + 1;      // a gap row under every stacked glyph

// Codes from 128 up lie outside the table and are drawn as blank cells.
int GlyphValue(unsigned char code, int column, int row) {
  return code < 128 ? FontGlyphs[code][column][row] : 0;
}

// Positions are worked out in extended precision and brought into int range
// at the end: a huge text or size only reaches far off the screen, where the
// platform clips, instead of overflowing.
int Pixel(long double position) { return SaturateTo<int>(position); }

}  // namespace

void DrawText(int x, int y, std::string_view text, int colour, int mode) {
  const long double left = x, top = y;
  long double index = 0;
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    for (int c = 1; c <= GlyphColumns; ++c) {
      for (int r = 1; r <= GlyphRows; ++r) {
        CheckKeyTraps();
        const int v = GlyphValue(code, c, r);
        if (v == 0 && mode == 2) {
          SetPixel(Pixel(left + Advance * index + (c - 1)), Pixel(top + (r - 1)), 0);
        } else if (v == 1 && mode == 1) {
          SetPixel(Pixel(left + (c - 1)), Pixel(top + StackAdvance * index + (r - 1)), colour);
        } else if (v == 1) {
          SetPixel(Pixel(left + Advance * index + (c - 1)), Pixel(top + (r - 1)), colour);
        }
      }
    }
    ++index;
  }
}

void DrawBlockText(int x, int y, int size, std::string_view text, int fillColour, int edgeColour) {
  const long double left = x, top = y, side = size;
  long double index = 0;
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    for (int c = 1; c <= GlyphColumns; ++c) {
      for (int r = 1; r <= GlyphRows; ++r) {
        CheckKeyTraps();
        if (GlyphValue(code, c, r) != 1) continue;
        // Each square reaches one pixel into its neighbours, so adjacent
        // squares share their outlines.
        const long double x1 = left + side * (Advance * index + (c - 1));
        const long double y1 = top + side * (r - 1);
        FillBox(Pixel(x1), Pixel(y1), Pixel(x1 + side), Pixel(y1 + side), fillColour);
        DrawBox(Pixel(x1), Pixel(y1), Pixel(x1 + side), Pixel(y1 + side), edgeColour);
      }
    }
    ++index;
  }
}
