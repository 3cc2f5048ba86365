// The game's 5 x 6 font, read once at start-up from STAKBLOK.FNT.
#pragma once

#include <cstdint>

// FontGlyphs[code][column][row], code 0..127, column 1..5, row 1..6
// (index 0 of column and row unused); 1 = ink, 0 = background.
extern std::int16_t FontGlyphs[128][6][7];

void LoadFont();
