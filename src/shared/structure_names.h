// The six structures by the names the option screen gives them, for the
// game's screen and the world server's tables alike.
#pragma once

#include <string>

constexpr int StructureCount = 6;  // the structures a game is played on, 1 to StructureCount

extern const char* const StructureNames[StructureCount];

// Structure 1 to StructureCount by its name; any other number as "structure N".
std::string StructureName(int structure);
