// One whole game.
#pragma once

#include <cstdint>

#include "shared/game_values.h"

void PlayGame();

// The score after a drop of a piece of weight v that took n steps down:
// (v - 1)^2, with v - 1 formed in 16 bits, then 2 x round(v n / 6), the
// rounding to the nearest 16-bit integer, a half to the even neighbour.
std::int32_t ScoreAfterDrop(std::int32_t score, std::int16_t weight, int steps);

// The play loop's wait: poll until the step delay has passed since the step
// start and the clock has moved on by at least one tick.
bool StepWaitIsOver(float stepStart, float now, float stepDelay);
