// Where the score file lies. Beside the data files when that folder lets
// it be written and is not an installed copy's (a build folder, a portable
// copy); otherwise, as for every installed copy whoever runs it, root too,
// in the player's own data folder, $XDG_DATA_HOME/stakblok/
// (~/.local/share/stakblok/ without it), so that every player keeps scores
// and a start count of their own.
#pragma once

#include <string>

// The score file's name, wherever it lies.
constexpr const char* ScoreFileName = "STAKBLOK.HSC";

// The folder, empty or ending in "/", that STAKBLOK.HSC is opened in. It is
// chosen at the first call for the current WorkingDir; the player's folder
// is created then, and a player's new file starts from the tables of a
// score file beside the data. When neither place can be written it is the
// data folder (for an installed copy the player's folder, if there is
// one), and the score file's own error says so.
std::string ScoreFileDirectory();

// The player's folder for this environment, ending in "/"; empty when
// neither XDG_DATA_HOME nor HOME names one.
std::string PlayerScoreDirectory();

// For tests: choose again at the next call.
void ForgetScoreFilePlace();
