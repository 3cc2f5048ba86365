// Every game recorded as it is played: into one file, or into the replays
// folder beside the score file, where the newest and those that entered a
// table are kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the games of this run are recorded: nowhere, into one file (one
// game after the other), or the replays folder beside the score file.
enum class RecordInto { Nothing, File, Folder };
void SetRecording(RecordInto where, const std::string& file, const std::string& programVersion);

// The replays folder, ending in "/": ReplayFolderName in the score file's
// folder.
inline constexpr const char* ReplayFolderName = "replays/";
std::string ReplayFolder();
// Removes from `folder` (ending in "/") the recordings past the newest ten
// by name (date and time first) whose games entered no table. A file that
// is not a readable recording is the player's own, and stays.
void RemoveOldRecordings(const std::string& folder);
// The file name of a recorded game: the local date and time it began
// ("YYYYMMDD-HHMMSS"), structure and total, e.g. 20261223-141502-s3-643.sbr.
std::string RecordingName(const std::string& dateAndTime, int structure, int total);
// A recording's file name as the game writes them, one name in a folder: a
// name ending in ".sbr", with no folder in it.
bool IsRecordingName(std::string_view name);

// The game being recorded as the program's end would save it (cut off:
// ended with the program), as a file of its own and the name it would be
// saved under; false when no game is recorded or it is too long to be.
// Nothing is saved and the recording goes on.
bool GameInProgress(std::string& bytes, std::string& name);

// The next game played starts from this random state instead of where the
// generator stands (once: later games go on from there).
void SetNextGameRandomState(std::uint64_t state);

// The main menu's item 1: a game, recorded as SetRecording says; with a
// world server set, played from its challenge, recorded whatever
// SetRecording says, and sent (world_games.h).
void PlayRecordedGame();
