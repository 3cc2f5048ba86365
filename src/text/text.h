// The only two ways text reaches the graphics screen.
#pragma once

#include <string_view>

// Mode 0: ink pixels only. Mode 2: glyph background blackened too.
// Mode 1: characters stacked downwards, ink only.
void DrawText(int x, int y, std::string_view text, int colour, int mode);

// Every ink pixel as a filled square of side `size`, outlined.
void DrawBlockText(int x, int y, int size, std::string_view text, int fillColour, int edgeColour);
