// The end of a game: the check after every new piece, the message, the
// final-score panel with its four bonuses, and the hand-over to the
// high-score entry.
#pragma once

#include <cstdint>

// When the new piece at its start overlaps the well's contents: GameOver := 1,
// "The Game Is Over!" until Enter, the panel until any key, the bonuses added
// to Score, then EnterHighScore. Otherwise nothing at all.
void CheckGameOver();

struct FinalScore {
  std::int32_t score = 0;           // before the bonuses
  float levelBonus = 0;             // a whole number held as a real
  std::int32_t linesBonus = 0;
  std::int32_t speedBonus = 0;      // 32 bits: it leaves the 16-bit range for big scores
  std::int32_t randomBonus = 0;     // likewise
  std::int32_t total = 0;
};

FinalScore WorkOutFinalScore(std::int32_t score, std::int16_t lines, std::int16_t structure, float stepDelay,
                             float speedBonusFactor, std::int16_t randomSquares);

// The left edge of a value right-aligned in a field of 7 characters whose
// right end is that of a field starting at x; a longer text keeps its right
// end there and reaches further left.
int FieldLeft(int x, int textLength);
