#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scores/score_file.h"

// Offers Game.Score to the structure's table and the overall table.
void EnterHighScore();

// The name typed at the last high-score entry, as typed, and forgotten:
// "" when none was typed since the last call. A game sent to a world
// server goes under it.
std::string TakeTypedName();

// Puts the entry into the table where the total is at least the score
// standing there (so above an equal score), moving the rest down and
// dropping the 10th. Returns the position 1..10, or 0 when it enters not.
int InsertScoreEntry(ScoreTable& table, std::string_view name, std::int32_t total);
