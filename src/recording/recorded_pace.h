// Whether a recorded game keeps a pace that a player at a keyboard, and
// the game asking its machine, could have kept: no more keys in a second
// than hands and the typematic repeat can give, and no more answers of any
// stream than the game asks for in the time the recording says passed. A
// file over these bounds is made by hand, and is refused before anything
// is played, so that it cannot make a replay run for minutes.
#pragma once

#include <cstdint>
#include <string>

#include "recording/replay_file.h"

// The fewest whole ticks that span a second: 19 ticks are 1.04 s.
constexpr std::int64_t PaceWindowTicks = 19;

// The keys any 19 ticks may hold. A held key repeats 10.9 times a second
// from half a second on: at most 12 in 1.04 s. The window repeats only the
// last key pressed, but the web page's keyboard, touch buttons and
// gamepads each repeat their own: four keys held at once (48) and 16 fresh
// presses besides, more than the fastest hands make: 64. F1 and F2, which
// the key traps take, count with them over the whole game.
constexpr int PaceMostKeys = 64;

// Polls that find no key a tick may hold. Each sleeps: about a millisecond
// (55 a tick), at the least 0.2 ms (275), and a window's event can end a
// sleep early: 1000 leaves room for all of these.
constexpr std::uint32_t PaceMostEmptyPollsPerTick = 1000;

// Clock readings a tick may hold: the play loop reads the clock after
// every poll and once a pass, and a pass polls at least once, so never
// more than twice the polls.
constexpr std::uint32_t PaceMostClockReadsPerTick = 2 * (PaceMostEmptyPollsPerTick + PaceMostKeys);

// Empty polls after the last key and the last clock reading, where the
// recording tells no more time: a game may end waiting in the description
// or the quit question, which poll without reading the clock. About 17
// minutes of a headless run's polls, a millisecond each.
constexpr std::uint32_t PaceMostUntimedPolls = 1u << 20;

// Score file reads of one game, whatever its length: the best score at
// its start, and the tables at its end.
constexpr std::uint64_t PaceMostScoreReads = 16;

// How long the game lasted by its own clock: from its first tick to its
// last clock reading or key, in seconds.
long double RecordedSeconds(const ReplayGame& game);

// False with a one-line reason when the game holds more keys in a second,
// or more answers of a stream, than play could give in its recorded time.
// Reads each stream once, keeping no more than the last keys' ticks.
bool CheckRecordedPace(const ReplayGame& game, std::string& why);
