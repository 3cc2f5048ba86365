// The lists of the menus: one entry of `count` (1 to count) is selected.
#pragma once

#include <string>

// Up and Down move the selection by one, stopping at the ends, with sound
// effect 1 when it moves. Returns whether `key` was one of them.
bool MoveSelection(const std::string& key, int& selected, int count);
