/*
 * Fills the shared entries, first clearing all eight so that no earlier screen's text stays
 * behind.
 */
#include "shared/choice_texts.h"

std::string ChoiceTexts[8];

void EmptyChoiceTexts() {
  for (std::string& text : ChoiceTexts) text.clear();
}

void PutMainMenuTexts() {
  EmptyChoiceTexts();
  ChoiceTexts[1] = "[1] Play the Game";
  ChoiceTexts[2] = "[2] Description & Help";
  ChoiceTexts[3] = "[3] View HighScore";
  ChoiceTexts[4] = "[4] Quit";
}
