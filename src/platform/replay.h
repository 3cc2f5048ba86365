// Recording and playing back a game's answers from the machine (see
// replay_file.h). The clock, the keyboard, the key traps and the score file
// ask here first; everything else about a game is decided by its code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recording/replay_file.h"

// ---- Recording -------------------------------------------------------------

// From now on, note every answer; `start` holds the state the game begins
// in (the first tick is filled in here).
void BeginRecording(const ReplayGame& start);
bool IsRecording();
// Stops and hands over what was noted, the summary still to be filled in.
ReplayGame EndRecording();
// What EndRecording would hand over now, while the recording goes on (a
// copy kept of a game that may yet be cut off).
ReplayGame RecordingSoFar();

// ---- Playback --------------------------------------------------------------

// From now on the answers come from `game`, which the caller keeps until
// EndPlayback. paced: keep its recorded pace (the window); otherwise as
// fast as the machine goes. onEnd is called once when the game asks for
// more than was recorded or when it went another way.
using PlaybackEndHandler = void (*)(const std::string& why, std::int64_t tick);
void BeginPlayback(const ReplayGame& game, bool paced, PlaybackEndHandler onEnd);
bool IsPlayingBack();
// The recording's file name, which the window's title shows (the folders
// before it left out) with the pace and a pause while a paced playback runs.
void SetPlaybackTitle(std::string name);
// Whether every recorded answer has been given.
bool PlaybackUsedUp();
void EndPlayback();
// For tests and harnesses: neither recording nor playing back, and nothing
// kept of an earlier game.
void ResetReplayForTest();
// The tick of the last clock reading given.
std::int64_t PlaybackTick();
// The piece in play: 1 for the first, one more after each landing.
std::uint64_t PlaybackPiece();

// ---- The hooks -------------------------------------------------------------

// ClockSeconds: the tick to give (played back), or note the one read.
bool PlaybackClock(std::int64_t& tick);
void NoteClock(std::int64_t tick);
// PollKey: the window's turn to show and take keys, then the key to give,
// "" for none.
void PlaybackPump();
std::string PlaybackPollKey();
void NotePoll(const std::string& key, long double now);
// Every look at the key traps: the traps to press now (bit 0 F1, bit 1 F2)
// when playing back; NoteTrap when a recorded game takes one.
int PlaybackTrapsDue();
void NoteTrap(int trap);
void CountTrapCheck();
// TypeKey during playback: the player's keys steer the playback instead
// (Escape ends it, Space pauses, Right and Left double and halve the pace).
bool PlaybackTakesKey(std::string_view code);
// The score file's reads: whole records as bytes.
bool PlaybackScoreRead(std::string& bytes);
void NoteScoreRead(std::string_view bytes);
void NoteScoreWrite();
// A piece has landed: the score and a hash of the well (and whatever else
// the game's course shows in). Noted while recording; while playing back,
// a game whose checkpoint differs from the recorded one went another way.
void NoteLanding(std::int32_t score, std::uint32_t state);
