// Placeholder: replaced by the real implementation.
#include "text/font.h"
std::int16_t FontGlyphs[128][6][7];
void LoadFont() {}
