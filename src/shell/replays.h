// Games recorded as they are played, and played back from a recording.
#pragma once

#include <string>
#include <vector>

#include "platform/replay_file.h"

// Where the games of this run are recorded: nowhere, into one file (one
// game after the other), or the replays folder beside the score file.
enum class RecordInto { Nothing, File, Folder };
void SetRecording(RecordInto where, const std::string& file, const std::string& programVersion);

// The replays folder, ending in "/".
std::string ReplayFolder();
// The recordings to remove from a folder holding `names` (the .sbr files,
// any order): all but the last `keep` by name (date and time first) and
// those whose game entered a table (`entered`, same order).
std::vector<std::string> RecordingsToRemove(const std::vector<std::string>& names, const std::vector<bool>& entered,
                                            std::size_t keep);
// The file name of a recorded game: local date and time it began,
// structure and total, e.g. 20261223-141502-s3-643.sbr.
std::string RecordingName(long long startTime, int structure, int total);

// The main menu's item 1: a game, recorded as SetRecording says.
void PlayRecordedGame();

// Finds the data files, loads the shapes and checks that every game begins
// from them: recorded with these (by their hash), and every changed shape a
// turn of its loaded one. False with a one-line reason otherwise.
bool CheckStartingShapes(const std::vector<ReplayGame>& games, std::string& why);
// Plays the games back: in the window at their pace, or headless as fast
// as possible, saying for each game on standard output, when the program
// ends, whether it went as recorded (exit status 1 if one did not). A game
// that does not begin with the shapes the one before it left is refused
// with one line on standard error and exit status 2, and nothing is said
// on standard output. Never returns.
[[noreturn]] void PlayBack(std::vector<ReplayGame>&& games, const std::string& name, bool paced);
// For harnesses that play back in-process: the games of the last playback
// let go.
void ResetPlaybackForTest();
