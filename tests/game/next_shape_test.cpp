// The next shape: random draws by structure, the forced shape of the
// command line, and the preview.
#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "game/next_shape.h"
#include "game/options.h"
#include "game/piece.h"
#include "game/shapes.h"
#include "game_fixture.h"
#include "platform/platform.h"

TEST(CommandLineNumber, LeadingDecimalNumberIsRead) {
  struct Case {
    const char* tail;
    long double value;
  };
  // Reading stops at the first character that cannot continue the number: "0X10" gives 0, "12 5"
  // gives 12. An exponent without digits is dropped, so "1E" and "1EX" give 1, and a sign must
  // touch its digits.
  const Case cases[] = {
      {"12", 12},     {"2.5", 2.5L},  {"0", 0},        {"45", 45},      {"", 0},       {"WORD", 0},
      {"  7", 7},     {"+7", 7},      {"-3", -3},      {".5", 0.5L},    {"3.", 3},     {"12 5", 12},
      {"12ABC", 12},  {"1E1", 10},    {"1E+1", 10},    {"25E-1", 2.5L}, {"1E", 1},     {"1EX", 1},
      {"0X10", 0},    {"NAN", 0},     {"INF", 0},      {"-", 0},        {".", 0},      {"+.", 0},
      {"--5", 0},     {"- 5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.tail), c.value) << '"' << c.tail << '"';
  // This needs a long double with more range than a double: 1E400 must stay finite while 1E400000
  // becomes infinity.
  EXPECT_TRUE(std::isinf(LeadingNumber("1E400000")));
  EXPECT_EQ(LeadingNumber("1E400"), 1e400L);
  // A thousand digits are read as the number they write.
  EXPECT_EQ(LeadingNumber(std::string(998, '0') + "12"), 12);
  EXPECT_EQ(LeadingNumber("1" + std::string(999, '0')), 1e999L);
  EXPECT_EQ(LeadingNumber("12." + std::string(1000, '0') + "1"), 12);  // the tail beyond precision
}

TEST(CommandLineNumber, OnlyOneToFortyFourForcesAShape) {
  struct Case {
    const char* tail;
    float shape;
  };
  // The limits apply before any rounding, so 0.99 and 44.0001 are refused although both lie next
  // to a valid shape. A fraction inside the range is kept: 2.5 stays 2.5.
  const Case cases[] = {{"12", 12},  {"2.5", 2.5f}, {"1", 1},   {"44", 44},     {"44.0001", 0}, {"0.99", 0},
                        {"0", 0},    {"45", 0},     {"", 0},    {"WORD", 0},    {"-12", 0},     {"1E400", 0},
                        {"NAN", 0},  {"4.4E1", 44}, {"1E1", 10}};
  for (const Case& c : cases) {
    SetCommandTail(c.tail);
    EXPECT_EQ(CommandLineShape(), c.shape) << '"' << c.tail << '"';
  }
  // The tail outlives the test, so it is cleared for whatever runs next.
  SetCommandTail("");
}

TEST(NextShape, EachStructureDrawsItsWholeRangeAndNothingElse) {
  struct Case {
    int structure, first, last;
  };
  const Case cases[] = {{1, 1, 8}, {2, 1, 15}, {3, 9, 15}, {4, 1, 26}, {5, 9, 37}, {6, 9, 44}};
  for (const Case& c : cases) {
    ResetGame();
    GameOptions.Structure = static_cast<std::int16_t>(c.structure);
    std::set<float> seen;
    // The widest range, 9 to 44, has 36 shapes, so 3000 draws average over 80 for each if they are
    // even. With both ends and the count matching, a gap or a stray value would show.
    for (int i = 0; i < 3000; ++i) {
      ChooseNextShape();
      seen.insert(Piece.NextShape);
    }
    EXPECT_EQ(*seen.begin(), c.first) << c.structure;
    EXPECT_EQ(*seen.rbegin(), c.last) << c.structure;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.last - c.first + 1)) << c.structure;
  }
}

TEST(NextShape, ShapesMoveOnFromNextToCurrentToLanded) {
  ResetGame();
  // Halves go to the even neighbour: 11.5 becomes 12 here, while 2.5 becomes 2 in the forced-shape
  // test.
  Piece.CurrentShape = 11.5f;  // a forced 11.5 plays shape 12
  Piece.NextShape = 13;
  ChooseNextShape();
  EXPECT_EQ(Piece.LandedShape, 12);
  EXPECT_EQ(Piece.CurrentShape, 13);
  EXPECT_GE(Piece.NextShape, 9);
  EXPECT_LE(Piece.NextShape, 15);
}

TEST(NextShape, ForcedShapeReplacesEveryDrawButUsesUpTheSameRandomNumbers) {
  ResetGame("", "12");
  // Two calls are needed: the first puts the forced shape into NextShape, the second moves it on
  // to CurrentShape.
  for (int i = 0; i < 2; ++i) ChooseNextShape();
  EXPECT_EQ(Piece.CurrentShape, 12);
  EXPECT_EQ(Piece.NextShape, 12);
  // One more draw shows where the generator stands. Both runs start from ResetGame's seed, so a
  // draw skipped for a forced shape would make the two values differ.
  const float afterForced = Random();

  ResetGame("", "");
  for (int i = 0; i < 2; ++i) ChooseNextShape();
  EXPECT_EQ(Random(), afterForced);

  ResetGame("", "2.5");
  ChooseNextShape();
  ChooseNextShape();
  EXPECT_EQ(Piece.NextShape, 2.5f);
  EXPECT_EQ(ShapeIndex(Piece.CurrentShape), 2);
  ChooseNextShape();
  EXPECT_EQ(Piece.LandedShape, 2);
}

TEST(Preview, ShowsThePatternOfTheNextShapeInItsBox) {
  ResetGame();
  // Replaces entry 20 only until the next ResetGame, which refills the table from the built file.
  SetShape(20, {"....#", ".....", "....#", ".....", "....."}, 4);
  Piece.NextShape = 20;
  DrawNextShape();
  // Frames: dark grey outside, light grey inside.
  EXPECT_EQ(Pixel(195, 25), 8);
  EXPECT_EQ(Pixel(240, 70), 8);
  EXPECT_EQ(Pixel(196, 26), 7);
  EXPECT_EQ(Pixel(239, 69), 7);
  // Box column 5 is x 230..237; each square framed in dark grey.
  for (int x = 230; x <= 237; ++x) {
    EXPECT_EQ(Pixel(x, 28), 8) << x;
    EXPECT_EQ(Pixel(x, 35), 8) << x;
  }
  // Box squares are 8 pixels apart, so rows 1, 2 and 3 start at y 28, 36 and 44: y 31 and 47 hit
  // filled squares, y 39 the empty one between. x 229 and 238 lie just outside column 5.
  EXPECT_EQ(Pixel(233, 31), 2);
  EXPECT_EQ(Pixel(233, 47), 2);
  EXPECT_EQ(Pixel(233, 39), 0);
  EXPECT_EQ(Pixel(229, 31), 0);
  EXPECT_EQ(Pixel(238, 31), 0);
  // An earlier pattern is wiped.
  SetShape(20, {".....", ".....", ".....", ".....", "#...."}, 4);
  DrawNextShape();
  EXPECT_EQ(Pixel(233, 31), 0);
  // Column 1 covers x 198 to 205 and row 5 y 60 to 67, so this point is inside the new square.
  EXPECT_EQ(Pixel(201, 63), 2);
}
