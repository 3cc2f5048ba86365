#include "shared/structure_names.h"

const char* const StructureNames[6] = {
    "Extremely Simple Shapes",         "Plain Structured Shapes",  "Standard Tumbla Shapes",
    "Shapes With Moderate Complexity", "Quite Troublesome Shapes", "Shapes With Extreme Intricacy",
};

std::string StructureName(int structure) {
  if (structure < 1 || structure > 6) return "structure " + std::to_string(structure);
  return StructureNames[structure - 1];
}
