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

// A short game at the default options: some pieces moved and dropped,
// then the script ends and the recording keeps what was played.
extern const char* const ShortGameKeys;
