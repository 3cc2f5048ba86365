// The three option screens: defaults, keys, what each entry sets, and the
// screens on the display.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/options.h"
#include "game_fixture.h"
#include "platform/platform.h"
#include "shared/choice_texts.h"
#include "sound/sound.h"
#include "support/recording_backend.h"

namespace {

struct Expected {
  int structure;
  const char* speedName;
  float stepDelay, factor;
  int squaresLow, squaresHigh;
};

void ExpectOptions(const Expected& e, const char* keys) {
  EXPECT_EQ(GameOptions.Structure, e.structure) << keys;
  EXPECT_EQ(GameOptions.SpeedName, e.speedName) << keys;
  EXPECT_EQ(GameOptions.StepDelay, e.stepDelay) << keys;
  EXPECT_EQ(GameOptions.SpeedBonusFactor, e.factor) << keys;
  EXPECT_GE(GameOptions.RandomSquares, e.squaresLow) << keys;
  EXPECT_LE(GameOptions.RandomSquares, e.squaresHigh) << keys;
}

// How many pixels of a colour lie in the band of entry k (y = 20k + 40).
int InkOfEntry(int k, int colour) {
  int count = 0;
  for (int y = 20 * k + 40; y < 20 * k + 46; ++y)
    for (int x = 0; x < ScreenWidth; ++x) count += Pixel(x, y) == colour;
  return count;
}

}  // namespace

TEST(Options, KeysChooseTheEntries) {
  struct Case {
    const char* keys;
    Expected expected;
  };
  const Case cases[] = {
      {"Enter Enter Enter", {3, "Normal", 0.5f, 0.004f, 0, 0}},
      {"Up Up Up Up Enter Up Enter Down Down Enter", {1, "Slow", 1.0f, -0.47f, 12, 12}},
      {"Down Down Down Down Enter Down Down Down Down Enter Down Down Down Down Down Enter",
       {6, "Fastest", 0.0f, 0.29f, 60, 60}},
      {"Down Enter Down Enter Down Enter", {4, "Quick", 0.25f, 0.21f, 3, 6}},
      {"Up Enter Enter Down Down Down Enter", {2, "Normal", 0.5f, 0.004f, 21, 29}},
      // Other keys change nothing.
      {"x Left Right Space Tab Enter a Enter 7 Enter", {3, "Normal", 0.5f, 0.004f, 0, 0}},
      {"Down Up Down Enter Enter Enter", {4, "Normal", 0.5f, 0.004f, 0, 0}},
  };
  for (const Case& c : cases) {
    ResetGame(std::string(c.keys) + " x");
    ChooseOptions();
    ExpectOptions(c.expected, c.keys);
    // The random-squares texts are left in the list.
    EXPECT_EQ(ChoiceTexts[1], "None at all");
    EXPECT_EQ(ChoiceTexts[5], "Too many");
  }
}

TEST(Options, RandomCountsCoverTheirRangesOnly) {
  ResetGame();
  std::set<int> few, many;
  for (int i = 0; i < 2000; ++i) {
    SetRandomSquares(2);
    few.insert(GameOptions.RandomSquares);
    SetRandomSquares(4);
    many.insert(GameOptions.RandomSquares);
  }
  EXPECT_EQ(few, (std::set<int>{3, 4, 5, 6}));
  EXPECT_EQ(many, (std::set<int>{21, 22, 23, 24, 25, 26, 27, 28, 29}));
  SetRandomSquares(1);
  EXPECT_EQ(GameOptions.RandomSquares, 0);
  SetRandomSquares(3);
  EXPECT_EQ(GameOptions.RandomSquares, 12);
}

TEST(Options, ArrowsSoundOnlyWhenTheSelectionMoves) {
  // Structure screen from entry 3: Up, Up (to 1), Up (stays); speed screen
  // from entry 2: Down, Down (to 4), Down (stays).
  ResetGame("Up Up Up Enter Down Down Down Enter Enter x");
  RecordingBackend recorder;
  SoundOn = 1;
  ChooseOptions();
  std::vector<long double> frequencies;
  for (const RecordedTone& tone : recorder.tones) frequencies.push_back(tone.frequency);
  // Effect 1 is 300 Hz; effect 2 (Enter) 400 then 300 Hz.
  const std::vector<long double> expected = {300, 300, 400, 300, 300, 300, 400, 300, 400, 300};
  EXPECT_EQ(frequencies, expected);
  EXPECT_EQ(GameOptions.Structure, 1);
  EXPECT_EQ(GameOptions.SpeedName, "Fastest");
}

TEST(Options, EscapeAsksAndADeclinedQuitKeepsTheSelection) {
  ResetGame("Down Esc N Enter Enter Enter x");
  ChooseOptions();
  EXPECT_EQ(GameOptions.Structure, 4);
}

TEST(Options, SpeedScreenShowsItsHeadingsAndTheSelection) {
  ResetGame("Enter Down x Enter Enter x");
  RecordingBackend recorder;
  // The third time the program finds no key waiting, Down has been handled:
  // the speed screen shows with "Quick" selected.
  int pumps = 0;
  bool checked = false;
  recorder.onPump = [&] {
    if (++pumps != 3) return;
    checked = true;
    EXPECT_GT(InkOfEntry(3, 9), 0);
    EXPECT_EQ(InkOfEntry(3, 1), 0);
    for (int k : {1, 2, 4}) {
      EXPECT_GT(InkOfEntry(k, 1), 0) << k;
      EXPECT_EQ(InkOfEntry(k, 9), 0) << k;
    }
    EXPECT_EQ(InkOfEntry(5, 1), 0);  // four entries only
    int red = 0;
    for (int y = 20; y < 41; ++y)
      for (int x = 0; x < ScreenWidth; ++x) red += Pixel(x, y) == 4;
    EXPECT_GT(red, 200);  // two heading lines
    EXPECT_EQ(ChoiceTexts[4], "Fastest");
    EXPECT_EQ(ChoiceTexts[5], "");
  };
  ChooseOptions();
  EXPECT_TRUE(checked);
  EXPECT_EQ(GameOptions.SpeedName, "Quick");
}
