// One whole game, and the game values that last for the whole program.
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

void PlayGame();
