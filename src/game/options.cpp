/*
 * Runs three menu screens one after another and stores each confirmed entry in GameOptions, which
 * the rest of the game reads. One keyboard loop serves all three screens, with the headings,
 * entries and default passed in as data. Entries count from 1 throughout, so a setter receives the
 * same number that the loop returns.
 */
#include "game/options.h"

#include <cmath>
#include <string>
#include <vector>

#include "game/selection.h"
#include "platform/platform.h"
#include "shared/choice_texts.h"
#include "shared/structure_names.h"
#include "shell/quit/quit.h"
#include "sound/sound.h"
#include "text/text.h"

namespace {

struct Speed {
  const char* name;
  float stepDelay;
  float bonusFactor;
};

// Ordered like the entries of the speed screen: entry k uses element k - 1, so both lists must
// change together.
constexpr Speed Speeds[] = {
    {"Slow", 1.0f, -0.47f}, {"Normal", 0.5f, 0.004f}, {"Quick", 0.25f, 0.21f}, {"Fastest", 0.0f, 0.29f}};

struct Heading {
  int y;
  const char* text;
};

struct ChoiceScreen {
  std::vector<Heading> headings;
  std::vector<const char*> entries;
  int defaultEntry;
};

constexpr int HeadingColour = 4, EntryColour = 1, SelectedColour = 9, TextX = 20;

// Repaints the whole list, so the entry just left gets its normal colour back. Entry 1 lies at y =
// 60, below the headings, and entry 6 at 160.
void DrawEntries(int count, int selected) {
  for (int k = 1; k <= count; ++k) DrawText(TextX, 20 * k + 40, ChoiceTexts[k], k == selected ? SelectedColour : EntryColour, 0);
}

// One screen's selection loop; returns the entry confirmed with Enter.
int RunChoiceScreen(const ChoiceScreen& screen) {
  ClearScreen();
  int selected = screen.defaultEntry;
  for (const Heading& heading : screen.headings) DrawText(TextX, heading.y, heading.text, HeadingColour, 0);
  EmptyChoiceTexts();
  const int count = static_cast<int>(screen.entries.size());
  for (int k = 1; k <= count; ++k) ChoiceTexts[k] = screen.entries[k - 1];
  for (;;) {
    DrawEntries(count, selected);
    const std::string key = WaitForKey();
    // Changes `selected` in place; the next pass of the loop shows the move.
    if (MoveSelection(key, selected, count)) continue;
    if (key == KeyEnter) {
      PlaySoundEffect(2);
      return selected;
    }
    // If this returns, the loop continues with the same selection.
    if (key == KeyEscape) ConfirmQuit();
  }
}

}  // namespace

// The entry also picks the score record in PlayGame: entry 3 reads record 10 * 3 + 1 = 31.
void SetStructure(int entry) { GameOptions.Structure = static_cast<std::int16_t>(entry); }

void SetSpeed(int entry) {
  // An entry outside 1 to 4 falls back to 2, Normal.
  const Speed& speed = Speeds[(entry >= 1 && entry <= 4 ? entry : 2) - 1];
  GameOptions.SpeedName = speed.name;
  GameOptions.StepDelay = speed.stepDelay;
  GameOptions.SpeedBonusFactor = speed.bonusFactor;
}

void SetRandomSquares(int entry) {
  int count = 0;
  switch (entry) {
    // RandomWhole takes the number of values, then the lowest: 3 to 6 here, 21 to 29 for entry 4.
    case 2: count = RandomWhole(4, 3); break;
    case 3: count = 12; break;
    case 4: count = RandomWhole(9, 21); break;
    case 5: count = 60; break;
    default: count = 0; break;
  }
  GameOptions.RandomSquares = static_cast<std::int16_t>(count);
}

void ChooseOptions() {
  SetStructure(RunChoiceScreen({{{20, "Choose the structure of the shapes:"}},
                                {StructureNames[0], StructureNames[1], StructureNames[2], StructureNames[3],
                                 StructureNames[4], StructureNames[5]},
                                3}));
  SetSpeed(RunChoiceScreen({{{20, "Please choose the speed as well:"},
                             {35, "The faster the game, the higher the score!"}},
                            {"Slow", "Normal", "Quick", "Fastest"},
                            2}));
  SetRandomSquares(RunChoiceScreen({{{20, "Finally you have to enter the amount of randomly"},
                                     {35, "placed squares you want to have in the game."}},
                                    {"None at all", "Just a few", "A Dozen", "Between 20 and 30", "Too many"},
                                    1}));
}
