// Many real games recorded at once: the built game run headless from each
// challenge's seed with one key script, a few runs at a time, one process
// and one folder a game (a recording holds one game from one seed).
#pragma once

#include <string>
#include <vector>

// The recordings' bytes, in the order of `seeds` (HEX as a challenge gives
// it); empty, with `why` said, when a run failed or took longer than
// `timeoutSeconds` in all.
std::vector<std::string> RecordSeededGames(const std::vector<std::string>& seeds, const std::string& keys,
                                           std::string& why, int jobs = 4, int timeoutSeconds = 120);

// A short game at the default options, played to its end: some pieces
// moved and dropped, then dropped straight down until the well is full,
// the final score, "Ann" typed at the high-score entry, and the menu again
// when the script ends.
extern const char* const ShortGameKeys;
// The same game's beginning, then the script ends with a piece falling:
// the program's end keeps what was played, a game cut off.
extern const char* const CutOffGameKeys;
// A few pieces, then Escape and the quit question's Y during play.
extern const char* const QuitGameKeys;
// The menu's item 1, then Escape and y at the structure menu: the program
// ends before a game began.
extern const char* const NoGameKeys;
