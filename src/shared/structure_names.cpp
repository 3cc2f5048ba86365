/*
 * Turns a structure's number, counted from 1, into its entry in a table counted from 0, with a
 * fallback text for numbers outside it.
 */
#include "shared/structure_names.h"

const char* const StructureNames[StructureCount] = {
    "Extremely Simple Shapes",         "Plain Structured Shapes",  "Standard Tumbla Shapes",
    "Shapes With Moderate Complexity", "Quite Troublesome Shapes", "Shapes With Extreme Intricacy",
};

std::string StructureName(int structure) {
  if (structure < 1 || structure > StructureCount) return "structure " + std::to_string(structure);
  return StructureNames[structure - 1];
}
