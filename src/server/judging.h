// The one judge of a submitted game, whoever asks: a submission answered at
// once, a queued game's verifier, a worker, a rebuild of the tables. From
// the recording's bytes, its challenge's seed and the version of the game
// this server replays with, to the verdict as it is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "recording/replay_file.h"
#include "server/store.h"
#include "server/verification.h"

// Why a game that the replay verified is still refused: only a game played
// until its well filled and handed back to the menu after its final score
// enters the tables, as it would the local ones.
inline constexpr const char* NotPlayedToItsEnd = "the game was not played to its end";

// What a recording must be before it is played again: one game, started
// from `seed`, no forced shapes, at a pace a player keeps, recorded by the
// game's `version` (the one this server replays with), and recorded to
// the menu after its end rather than closed by the program's end
// (NotPlayedToItsEnd). Otherwise false,
// with the reason in one line and the HTTP status it deserves (400 when it
// is no recording of one game, 422 when it is one that does not enter);
// `game` is the recording's game whenever it holds exactly one.
bool CheckBeforePlaying(const std::string& bytes, std::uint64_t seed, const std::string& version, ReplayGame& game,
                        std::string& why, int& status);

// A game that passed CheckBeforePlaying played again, and its verdict as
// stored (its id left to the caller): entered with what the replay gave,
// or refused with the reason and what the file says. False when it could
// not be verified for our reasons (the child could not run, or ended in
// another way than the game's three), with why: nothing is judged then.
bool JudgeReplay(const VerifySetup& setup, const std::string& bytes, const ReplayGame& game, Reentry& judged,
                 std::string& why);

// A stored submission judged again as a new one is: the checks before
// playing, then the replay. `seed` is empty when its challenge is not
// stored (refused). False, with why, when it could not be verified for our
// reasons: JudgeReplay's, or a game of another version than this server's
// that another server already accepted (`accepted`), which is for a
// verifier of that version and not refused here.
bool JudgeSubmission(const VerifySetup& setup, const std::string& bytes, std::optional<std::uint64_t> seed,
                     bool accepted, Reentry& judged, std::string& why);
