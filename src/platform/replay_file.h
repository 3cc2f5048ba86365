// A recorded game: what the game code was told by the machine from the
// moment a game began until it handed back to the menu (or the program
// ended), and the state it began in. The game is deterministic given these
// answers, so playing them back gives the same pictures, tones and total.
//
// File layout, all numbers least significant byte first:
//   "SBRP", format version (2 bytes), then games one after the other, each
//   a block: length (4 bytes), the block's bytes, their FNV-1a hash (4).
// A block holds, as unsigned LEB128 numbers ("varints") and byte strings
// (a varint length and the bytes): program version, shape hash, command
// tail, the shapes turned by earlier games, random state (8 bytes), sound
// switch, first tick; the four answer
// streams (clock, keys, traps, score file reads), each a byte string; and
// the summary (how it ended, structure, speed, random squares, total).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint16_t ReplayFormatVersion = 1;

// A run of clock readings that all gave the same tick.
struct ClockRun {
  std::int64_t tick = 0;
  std::uint32_t reads = 0;
};
// A poll that found a key, after `emptyPolls` polls that found none; `tick`
// is when it was found, so that playback keeps the recorded pace.
struct KeyAnswer {
  std::uint32_t emptyPolls = 0;
  std::string code;
  std::int64_t tick = 0;
};
// F1 (1) or F2 (2) taken at the `check`-th look at the key traps.
struct TrapFiring {
  std::uint64_t check = 0;
  std::uint8_t trap = 1;
};

// A shape whose cells were turned by earlier games of the run: its 25
// cells, row by row, as the game found them.
struct ChangedShape {
  std::uint8_t shape = 1;  // 1..44
  std::string cells;
};
constexpr int ReplayShapeCount = 44;
constexpr std::size_t ReplayShapeCells = 25;

enum class ReplayEnd : std::uint8_t { BackToMenu = 1, ProgramEnded = 2 };

struct ReplayGame {
  std::string programVersion;
  std::uint32_t shapeHash = 0;  // of the shapes as loaded from their file
  std::vector<ChangedShape> changedShapes;
  std::string commandTail;
  std::uint64_t randomState = 0;
  std::uint8_t soundOn = 0;
  std::int64_t firstTick = 0;

  std::vector<ClockRun> clock;
  std::vector<KeyAnswer> keys;
  std::uint32_t trailingEmptyPolls = 0;  // after the last key
  std::vector<TrapFiring> traps;
  std::vector<std::string> scoreReads;  // the whole records each read gave

  ReplayEnd end = ReplayEnd::BackToMenu;
  bool enteredTable = false;
  std::int16_t structure = 0;
  std::string speedName;
  std::int16_t randomSquares = 0;
  std::int32_t total = 0;
};

// Bounds that keep a damaged file from making the player run for hours; a
// real game stays far below them.
constexpr std::uint32_t ReplayMaxRunReads = 1u << 20;
constexpr std::uint32_t ReplayMaxEmptyPolls = 1u << 24;
constexpr std::uint64_t ReplayMaxAnswers = 1ull << 26;  // per stream, for a whole game
constexpr std::size_t ReplayMaxFileBytes = 16u << 20;

std::string EncodeReplay(const std::vector<ReplayGame>& games);
// Appends one game to the bytes of a file (empty: a new file).
void AppendReplayGame(std::string& file, const ReplayGame& game);
// False with a one-line reason for anything that is not a whole, intact
// file of this format: damaged, truncated, foreign, newer.
bool ParseReplay(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why);

std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash = 2166136261u);
