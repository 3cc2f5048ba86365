/*
 * Works out a held key's repeats from elapsed time alone: the caller keeps the press time and the
 * count already made, and passes them in on each call.
 */
#include "platform/typematic.h"

#include <cmath>
#include <limits>

long long TypematicRepeats(long double heldSeconds) {
  if (!(heldSeconds >= TypematicDelaySeconds)) return 0;
  // A hair of tolerance so that a repeat due exactly now is counted now.
  return 1 + static_cast<long long>(std::floor((heldSeconds - TypematicDelaySeconds) * TypematicRatePerSecond + 1e-9L));
}

std::vector<std::string> DueTypematicRepeats(const std::vector<std::string>& codes, long double pressedAt,
                                             long long& repeated, long double now) {
  std::vector<std::string> typed;
  const long long due = TypematicRepeats(now - pressedAt);
  constexpr long long MostAtOnce = 15;
  // Repeats beyond the last 15 are counted as made but not typed: with 40 due and 3 made, repeated
  // jumps to 25 and 15 are typed.
  if (due - repeated > MostAtOnce) repeated = due - MostAtOnce;
  for (; repeated < due; ++repeated)
    for (const std::string& code : codes) typed.push_back(code);
  return typed;
}

long double NextTypematicRepeatAt(const std::vector<std::string>& codes, long double pressedAt, long long repeated) {
  if (codes.empty()) return std::numeric_limits<long double>::infinity();
  return pressedAt + TypematicDelaySeconds + static_cast<long double>(repeated) / TypematicRatePerSecond;
}
