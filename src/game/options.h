// The three choices made before every game.
#pragma once

#include "shared/game_values.h"

// The structure, speed and random-squares screens, each from its default
// entry; returns once all three are confirmed with Enter.
void ChooseOptions();

// What confirming entry k of a screen stores in GameOptions (the random
// counts of entries 2 and 4 draw a new Random()).
void SetStructure(int entry);
void SetSpeed(int entry);
void SetRandomSquares(int entry);
