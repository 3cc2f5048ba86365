// The text renderer against glyphs set up by hand, pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "support/in_process.h"
#include "text/font.h"
#include "text/text.h"

namespace {

// Whatever lay on the screen before a text was drawn.
constexpr int Paper = 7;

using Picture = std::vector<std::uint8_t>;

// A glyph as 30 cells, row by row: '#' ink (1), '.' background (0), a digit
// its own value.
void SetGlyph(int code, const char* cells) {
  ASSERT_EQ(std::strlen(cells), 30u);
  for (int k = 0; k < 30; ++k) {
    const char cell = cells[k];
    FontGlyphs[code][k % 5 + 1][k / 5 + 1] = cell == '#' ? 1 : cell == '.' ? 0 : cell - '0';
  }
}

// Ink in every column and in row 6, and some pixels of value 2.
constexpr const char* GlyphA =
    "#.#2#"
    ".#.#."
    "#...#"
    "2####"
    "#.#.#"
    ".#.2.";
constexpr const char* GlyphB =
    "###.."
    "#..#."
    "###.."
    "#..#2"
    "###.."
    "....#";
constexpr const char* Full = "##############################";
constexpr const char* Blank = "..............................";

Picture PaperPicture() { return Picture(ScreenWidth * ScreenHeight, Paper); }

Picture Screen() { return Picture(PagePixels(0), PagePixels(0) + ScreenWidth * ScreenHeight); }

void Put(Picture& picture, int x, int y, int colour) {
  if (x >= 0 && y >= 0 && x < ScreenWidth && y < ScreenHeight) picture[y * ScreenWidth + x] = colour;
}

// What one glyph cell with its top-left at (x, y) should leave behind.
void ExpectCell(Picture& picture, int x, int y, const char* cells, int colour, bool blacken) {
  for (int k = 0; k < 30; ++k) {
    const int px = x + k % 5, py = y + k / 5;
    if (cells[k] == '#') Put(picture, px, py, colour);
    else if (cells[k] == '.' && blacken) Put(picture, px, py, 0);
  }
}

// Compares the whole screen, so that a pixel drawn where nothing belongs
// (a gap column, a gap row) fails as surely as a missing one.
void ExpectScreen(const Picture& want) {
  const Picture got = Screen();
  int wrong = 0, firstX = -1, firstY = -1;
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) {
    if (got[i] == want[i]) continue;
    if (wrong++ == 0) firstX = i % ScreenWidth, firstY = i / ScreenWidth;
  }
  if (wrong > 0) {
    const int i = firstY * ScreenWidth + firstX;
    ADD_FAILURE() << wrong << " pixels differ; the first at (" << firstX << ", " << firstY << "): colour "
                  << int{got[i]} << " where " << int{want[i]} << " belongs";
  }
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartInProcess("", 0, true);
    std::memset(FontGlyphs, 0, sizeof FontGlyphs);
    SetGlyph('A', GlyphA);
    SetGlyph('B', GlyphB);
    SetGlyph(' ', Blank);
    // Glyphs a faulty lookup of a code from 128 up would land on.
    SetGlyph(0x41, GlyphA);   // 0xC1 with its top bit dropped
    SetGlyph(127, Full);      // 0xFF clamped into the table
    FillBox(0, 0, ScreenWidth - 1, ScreenHeight - 1, Paper);
  }
};

struct Cell {
  int x, y;
  const char* glyph;
};

struct DrawTextCase {
  const char* name;
  int x, y;
  std::string text;
  int mode;
  std::vector<Cell> cells;  // where each character's cell lands
};

TEST_F(TextTest, DrawTextPlacesCellsAndLeavesGapsAlone) {
  const std::vector<DrawTextCase> cases = {
      // Gap column 15 untouched in every horizontal mode, gap row 16 in mode 1.
      {"mode 0, ink only", 10, 10, "AB", 0, {{10, 10, GlyphA}, {16, 10, GlyphB}}},
      {"mode 2, cells blackened", 10, 10, "AB", 2, {{10, 10, GlyphA}, {16, 10, GlyphB}}},
      {"mode 1, stacked downwards", 10, 10, "AB", 1, {{10, 10, GlyphA}, {10, 17, GlyphB}}},
      {"any other mode is mode 0", 10, 10, "AB", 5, {{10, 10, GlyphA}, {16, 10, GlyphB}}},
      {"a negative mode is mode 0", 10, 10, "AB", -1, {{10, 10, GlyphA}, {16, 10, GlyphB}}},
      {"empty text, mode 0", 10, 10, "", 0, {}},
      {"empty text, mode 1", 10, 10, "", 1, {}},
      {"empty text, mode 2", 10, 10, "", 2, {}},
      {"a blank advances in mode 0", 10, 10, " A", 0, {{10, 10, Blank}, {16, 10, GlyphA}}},
      {"a blank advances in mode 1", 10, 10, " A", 1, {{10, 10, Blank}, {10, 17, GlyphA}}},
      {"a blank is blackened in mode 2", 10, 10, " A", 2, {{10, 10, Blank}, {16, 10, GlyphA}}},
      {"codes from 128 are blank cells, mode 2", 10, 10, "\xC1\xFF" "A", 2,
       {{10, 10, Blank}, {16, 10, Blank}, {22, 10, GlyphA}}},
      {"codes from 128 draw nothing, mode 0", 10, 10, "\xC1\x80\xFF", 0, {}},
      {"codes from 128 draw nothing, mode 1", 10, 10, "\xC1\xFF", 1, {}},
      {"clipped at the left and top", -3, -2, "AB", 2, {{-3, -2, GlyphA}, {3, -2, GlyphB}}},
      {"clipped at the right and bottom", 312, 196, "AB", 2, {{312, 196, GlyphA}, {318, 196, GlyphB}}},
      {"stacked past the bottom", 300, 190, "AB", 1, {{300, 190, GlyphA}, {300, 197, GlyphB}}},
  };
  for (const DrawTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    FillBox(0, 0, ScreenWidth - 1, ScreenHeight - 1, Paper);
    DrawText(c.x, c.y, c.text, 4, c.mode);
    Picture want = PaperPicture();
    for (const Cell& cell : c.cells) ExpectCell(want, cell.x, cell.y, cell.glyph, 4, c.mode == 2);
    ExpectScreen(want);
  }
}

TEST_F(TextTest, RedrawingInAnotherColourRecolours) {
  DrawText(10, 10, "AB", 4, 0);
  DrawText(10, 10, "AB", 9, 0);
  Picture want = PaperPicture();
  ExpectCell(want, 10, 10, GlyphA, 9, false);
  ExpectCell(want, 16, 10, GlyphB, 9, false);
  ExpectScreen(want);
}

TEST_F(TextTest, ModeTwoWipesOutTheTextBefore) {
  // A value redrawn in place: the old ink vanishes, the gap stays, and what
  // lies under value-2 pixels is neither drawn nor cleared.
  DrawText(10, 10, "AB", 4, 0);
  Picture want = Screen();
  DrawText(10, 10, "BA", 3, 2);
  ExpectCell(want, 10, 10, GlyphB, 3, true);
  ExpectCell(want, 16, 10, GlyphA, 3, true);
  ExpectScreen(want);
}

TEST_F(TextTest, BlockTextStrokeSharesItsEdgeLines) {
  SetGlyph('I',
           "..#.."
           "..#.."
           "..#.."
           "..#.."
           "..#.."
           "..#..");
  DrawBlockText(40, 20, 5, "I", 2, 8);
  // Boxes (50, 20)-(55, 25) down to (50, 45)-(55, 50).
  Picture want = PaperPicture();
  for (int y = 20; y <= 50; ++y)
    for (int x = 50; x <= 55; ++x) {
      const bool edge = x == 50 || x == 55 || (y - 20) % 5 == 0;
      Put(want, x, y, edge ? 8 : 2);
    }
  ExpectScreen(want);
}

TEST_F(TextTest, BlockTextCoversItsGridAndAdvancesSixSquares) {
  SetGlyph('M', Full);
  DrawBlockText(3, 4, 2, "MM", 14, 8);
  // Two characters at size 2: x = 3 to 3 + 2 * (6 * 2 - 1) = 25, y = 4 to 16,
  // with the gap between them at x = 14 only.
  Picture want = PaperPicture();
  for (int first : {3, 15})
    for (int y = 4; y <= 16; ++y)
      for (int x = first; x <= first + 10; ++x) {
        const bool edge = (x - first) % 2 == 0 || (y - 4) % 2 == 0;
        Put(want, x, y, edge ? 8 : 14);
      }
  ExpectScreen(want);
  EXPECT_EQ(Screen()[10 * ScreenWidth + 14], Paper);
}

TEST_F(TextTest, BlockTextDrawsOnlyValueOne) {
  SetGlyph('Q',
           "#2..."
           "....."
           "....."
           "....."
           "....."
           ".....");
  DrawBlockText(100, 100, 3, "Q", 10, 1);
  Picture want = PaperPicture();
  for (int y = 100; y <= 103; ++y)
    for (int x = 100; x <= 103; ++x) Put(want, x, y, x == 100 || x == 103 || y == 100 || y == 103 ? 1 : 10);
  ExpectScreen(want);
}

TEST_F(TextTest, BlockTextOfNothingOrHighCodesDrawsNothing) {
  for (const std::string text : {"", " ", "\xC1", "\xFF\x80"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    DrawBlockText(10, 10, 4, text, 2, 8);
    ExpectScreen(PaperPicture());
  }
}

TEST_F(TextTest, HugePositionsAndSizesStayOffScreen) {
  SetGlyph('M', Full);
  DrawText(2147483640, 10, "MMMM", 4, 2);
  DrawText(-2147483647 - 1, 10, "MMMM", 4, 2);
  DrawText(10, 2147483640, "MMMM", 4, 1);
  DrawBlockText(1000, 1000, 2147483647, "MM", 2, 8);
  DrawBlockText(-1000, -1000, -2147483647, "MM", 2, 8);
  ExpectScreen(PaperPicture());
}

// A trap handler that presses its key again each time, so it runs at every
// trap check, and notes how many ink pixels were on the screen then.
struct TrapProbe {
  int runs = 0;
  std::vector<int> inkSeen;
} probe;

int InkOnScreen() {
  int n = 0;
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) n += PagePixels(0)[i] == 4;
  return n;
}

void ProbeHandler() {
  ++probe.runs;
  probe.inkSeen.push_back(InkOnScreen());
  TypeKey(KeyF1);
}

void ArmProbe() {
  probe = TrapProbe{};
  SetKeyTrap(TrapKey::F1, ProbeHandler);
  KeyTrapOn(TrapKey::F1);
  TypeKey(KeyF1);
}

TEST_F(TextTest, TrapsAreCheckedBetweenAnyTwoPixels) {
  ArmProbe();
  DrawText(10, 10, "AB", 4, 0);
  const int ink = InkOnScreen();
  ASSERT_GT(ink, 0);
  ASSERT_FALSE(probe.inkSeen.empty());
  // The handler saw the text after 0, 1, 2, ... of its pixels; the last one
  // of "B" is its last glyph pixel, so no check follows it.
  for (std::size_t i = 1; i < probe.inkSeen.size(); ++i) {
    ASSERT_GE(probe.inkSeen[i], probe.inkSeen[i - 1]);
    ASSERT_LE(probe.inkSeen[i], probe.inkSeen[i - 1] + 1);
  }
  EXPECT_EQ(probe.inkSeen.front(), 0);
  EXPECT_EQ(probe.inkSeen.back(), ink - 1);
  // The text went on after every handler run.
  Picture want = PaperPicture();
  ExpectCell(want, 10, 10, GlyphA, 4, false);
  ExpectCell(want, 16, 10, GlyphB, 4, false);
  ExpectScreen(want);
}

TEST_F(TextTest, EveryGlyphPixelIsATrapCheck) {
  // A blank draws nothing in these calls, so the only checks are the
  // renderer's own: one for each of the 30 glyph pixels.
  struct Call {
    const char* name;
    void (*draw)();
  };
  const Call calls[] = {
      {"DrawText mode 0", [] { DrawText(10, 10, " ", 4, 0); }},
      {"DrawText mode 1", [] { DrawText(10, 10, " ", 4, 1); }},
      {"DrawBlockText", [] { DrawBlockText(10, 10, 3, " ", 2, 8); }},
      {"DrawText of a code from 128", [] { DrawText(10, 10, "\xC1", 4, 0); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    ArmProbe();
    call.draw();
    EXPECT_EQ(probe.runs, 30);
  }
}

}  // namespace
