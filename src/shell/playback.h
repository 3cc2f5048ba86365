// Recorded games played back: watched in the window at their pace, or
// verified headless as fast as they go, each game judged against what was
// recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "recording/replay_file.h"

// Finds the data files, loads the shapes and checks that every game begins
// from them: recorded with these (by their hash), and every changed shape a
// turn of its loaded one. False with a one-line reason otherwise.
bool CheckStartingShapes(const std::vector<ReplayGame>& games, std::string& why);
// A recording's bytes read and checked as both programs take one before
// anything is shown: ParseReplay, CheckRecordedPace for every game, then
// CheckStartingShapes. False with a
// one-line reason (and no games) otherwise.
bool ReadRecordingToPlay(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why);
// Plays the games back: in the window at their pace, or headless as fast
// as possible, saying for each game on standard output, when the program
// ends, whether it went as recorded (exit status 1 if one did not). A game
// that does not begin with the shapes the one before it left is refused
// with one line on standard error and exit status 2, and nothing is said
// on standard output. With `fields`, each verdict is a line of fields
// (shared/verdict_fields.h) instead of a sentence, and a refused game says
// so in one such line on standard output too. Never returns.
[[noreturn]] void PlayBack(std::vector<ReplayGame>&& games, const std::string& name, bool paced, bool fields = false);
// For harnesses that play back in-process: the games of the last playback
// let go.
void ResetPlaybackForTest();
