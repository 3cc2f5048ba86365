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

void ChooseOptions();
