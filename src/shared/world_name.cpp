/*
 * Checks a name in one pass over its bytes, remembering whether any was not blank.
 */
#include "shared/world_name.h"

bool IsWorldName(std::string_view name) {
  if (name.empty() || name.size() > 24) return false;
  bool blank = true;
  for (char c : name) {
    if (c < 32 || c > 126) return false;
    if (c != ' ') blank = false;
  }
  return !blank;
}
