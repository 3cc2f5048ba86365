// The three choices made before every game.
#pragma once

#include <cstdint>
#include <string>

struct GameOptionValues {
  std::int16_t Structure = 0;        // 1..6
  float StepDelay = 0;               // seconds between automatic steps
  std::string SpeedName;
  float SpeedBonusFactor = 0;
  std::int16_t RandomSquares = 0;
};

extern GameOptionValues GameOptions;

// The structure, speed and random-squares screens, each from its default
// entry; returns once all three are confirmed with Enter.
void ChooseOptions();

// What confirming entry k of a screen stores in GameOptions (the random
// counts of entries 2 and 4 draw a new Random()).
void SetStructure(int entry);
void SetSpeed(int entry);
void SetRandomSquares(int entry);
