// Full rows: removed, counted, scored, and each one shortens the step delay.
#pragma once

#include <cstdint>

constexpr float StepDelayFactor = 0.96f;  // per cleared row

// Removes every full row of the well (columns 2 to 19, rows 1 to 21), drops
// the rows above, adds to Lines and Score, shortens StepDelay, and plays the
// landing sound: effect 7 when rows went, 6 when none did.
void ClearFullRows();

// The score after n rows cleared in one landing with a shape of weight w:
// (n - 1)^2 x 300 + w^4 x n, and in structures 4 to 6 also 500 w - 1000,
// that term formed in 16 bits.
std::int32_t ScoreAfterRows(std::int32_t score, int rows, std::int16_t weight, std::int16_t structure);
