// The seven texts that the list screens draw their entries from (entries
// 1..7; entry 0 unused): the main menu, the option screens and the
// high-score viewer's page titles.
#pragma once

#include <string>

extern std::string ChoiceTexts[8];

void EmptyChoiceTexts();
// Empties all seven and puts the main menu's four items into entries 1..4.
void PutMainMenuTexts();
