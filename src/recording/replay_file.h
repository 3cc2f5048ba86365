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
// switch, first tick; the answer streams (clock, keys, traps, score file
// reads and, from format 2 on, the checkpoints), each a byte string; and
// the summary (how it ended, structure, speed, random squares, total).
// Format 1 is format 2 without checkpoints; it is still read and played.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint16_t ReplayFormatVersion = 2;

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
// Where the game stood when a piece had landed: its score and a hash of
// the well, so that a game that goes another way is caught at that piece.
struct Checkpoint {
  std::int32_t score = 0;
  std::uint32_t state = 0;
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

// The answers one by one, as the recorder notes them (and as tools edit
// them); a game keeps them encoded (ReplayGame::answers).
struct ReplayAnswers {
  std::vector<ClockRun> clock;
  std::vector<KeyAnswer> keys;
  std::uint32_t trailingEmptyPolls = 0;  // after the last key
  std::vector<TrapFiring> traps;
  std::vector<std::string> scoreReads;  // the whole records each read gave
  std::vector<Checkpoint> checkpoints;
};

// The answer streams as the file holds them: a long game in memory takes
// no more than its bytes, and playback reads them in order
// (ReplayAnswerReader).
struct EncodedAnswers {
  std::string clock, keys, traps, scoreReads, checkpoints;
};

struct ReplayGame {
  std::uint16_t format = ReplayFormatVersion;  // of the block it was read from
  std::string programVersion;
  std::uint32_t shapeHash = 0;  // of the shapes as loaded from their file
  std::vector<ChangedShape> changedShapes;
  std::string commandTail;
  std::uint64_t randomState = 0;
  std::uint8_t soundOn = 0;
  std::int64_t firstTick = 0;

  EncodedAnswers answers;

  ReplayEnd end = ReplayEnd::BackToMenu;
  bool enteredTable = false;
  std::int16_t structure = 0;
  std::string speedName;
  std::int16_t randomSquares = 0;
  std::int32_t total = 0;
};

// Bounds that keep a damaged file from making the player run for hours or
// fill the memory. A game of ten minutes takes about 16 KB (about 100 KB an
// hour, most of it the clock's readings), so one game is allowed 1 MiB,
// ten hours of play; a file of a run's games, four such games.
constexpr std::uint32_t ReplayMaxRunReads = 1u << 20;
constexpr std::uint32_t ReplayMaxEmptyPolls = 1u << 24;
constexpr std::uint64_t ReplayMaxAnswers = 1ull << 26;  // per stream, for a whole game
constexpr std::size_t ReplayMaxGameBytes = 1u << 20;
constexpr std::size_t ReplayMaxFileBytes = 4u << 20;
// Why a file of `size` bytes is too large to be a recording, or "": a
// larger one is not even read.
std::string RecordingSizeFault(std::uint64_t size);

// The streams of `answers`, encoded for a game that begins at `firstTick`.
EncodedAnswers EncodeAnswers(const ReplayAnswers& answers, std::int64_t firstTick);
// All of a game's answers at once (for tools and tests); false with a
// one-line reason when they are damaged.
bool DecodeAnswers(const ReplayGame& game, ReplayAnswers& answers, std::string& why);

// Reads a game's answers in the order they were recorded. Each Next gives
// false at the end of its stream or at damage (then ok() is false and
// why() says what); the first damage sticks.
class ReplayAnswerReader {
 public:
  explicit ReplayAnswerReader(const ReplayGame& game);
  bool NextClock(ClockRun& run);
  bool NextKey(KeyAnswer& key);
  // The empty polls after the last key, once NextKey has given false.
  std::uint32_t TrailingEmptyPolls() const { return trailing_; }
  bool NextTrap(TrapFiring& trap);
  bool NextScoreRead(std::string_view& records);
  bool NextCheckpoint(Checkpoint& checkpoint);
  // Whether every stream has been read to its end (the keys' trailing
  // polls included).
  bool AtEnd() const;
  // Whether the game was recorded in a format that notes a checkpoint
  // after every piece (format 1 has none to check).
  bool HasCheckpoints() const { return hasCheckpoints_; }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  struct Stream {
    std::string_view bytes;
    std::size_t at = 0;
  };

 private:
  bool Failed(const std::string& why);
  Stream clock_, keys_, traps_, reads_, checkpoints_;
  std::int64_t firstTick_ = 0;
  std::int64_t clockTick_ = 0, keyTick_ = 0;
  std::uint64_t clockReads_ = 0, polls_ = 0, check_ = 0;
  std::uint64_t keysLeft_ = 0, trapsLeft_ = 0, readsLeft_ = 0;
  std::uint64_t clockRuns_ = 0, keysRead_ = 0, checkpointsRead_ = 0;
  std::int32_t score_ = 0;
  std::uint32_t trailing_ = 0;
  bool keysDone_ = false;
  bool hasCheckpoints_ = false;
  std::string why_;
};

// The bytes of a file's header ("SBRP" and the format), and those a block
// takes beside its own (its length and its check).
constexpr std::size_t ReplayHeaderBytes = 6;
constexpr std::size_t ReplayFramingBytes = 8;

std::string EncodeReplay(const std::vector<ReplayGame>& games);
// The framing alone, for tools that make a file of blocks of their own: a
// new file's header, and one block with its length and its check.
std::string ReplayFileHeader(std::uint16_t format = ReplayFormatVersion);
void AppendReplayBlock(std::string& file, std::string_view block);
// Appends one game to the bytes of a file (empty: a new file).
void AppendReplayGame(std::string& file, const ReplayGame& game);
// False with a one-line reason for anything that is not a whole, intact
// file of a format this program reads: damaged, truncated, foreign, newer,
// followed by bytes that are no game, or with a clock that runs backwards.
// Every answer is checked here, so that playback finds none damaged.
bool ParseReplay(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why);

// What a list of recordings shows of a file: its first game's structure,
// speed and total. They are read from that game's block alone, unchecked
// and as far as the file goes, so that a file cut off after them still
// gives them; false for a file that is no recording or ends before them.
struct RecordingSummary {
  int structure = 0;
  std::string speed;
  std::int32_t total = 0;
};
bool RecordingSummaryOf(std::string_view bytes, RecordingSummary& summary);

// to - from in wrapping arithmetic: no tick of a file can overflow it.
std::int64_t TickDelta(std::int64_t to, std::int64_t from);

std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash = 2166136261u);
