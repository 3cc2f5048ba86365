// The values that last for the whole program and that several parts of it
// read: the game's running totals, the options chosen before it, and the
// sound switch.
#pragma once

#include <cstdint>
#include <string>

struct GameValues {
  std::int32_t Score = 0;
  std::int16_t Lines = 0;
  std::int16_t GameOver = 0;  // set by the end of a game, cleared by the menu
  std::string BestName;       // 24 characters
  std::int32_t BestScore = 0;
};

extern GameValues Game;

// The three choices made before every game.
struct GameOptionValues {
  std::int16_t Structure = 0;        // 1..6
  float StepDelay = 0;               // seconds between automatic steps
  std::string SpeedName;
  float SpeedBonusFactor = 0;
  std::int16_t RandomSquares = 0;
};

extern GameOptionValues GameOptions;

extern std::int16_t SoundOn;  // 0 silent (at start), 1 audible
