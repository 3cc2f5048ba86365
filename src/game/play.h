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

// The score after a drop of a piece of weight v that took n steps down:
// (v - 1)^2, with v - 1 formed in 16 bits, then 2 x round(v n / 6), the
// rounding to the nearest 16-bit integer, a half to the even neighbour.
std::int32_t ScoreAfterDrop(std::int32_t score, std::int16_t weight, int steps);

// The play loop's wait: poll until the step delay has passed since the step
// start and the clock has moved on by at least one tick.
bool StepWaitIsOver(float stepStart, float now, float stepDelay);
