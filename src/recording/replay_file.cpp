/*
 * Turns recorded games into the bytes of a recording and back, refusing bytes that break its
 * rules. To write, EncodeAnswers packs the answer lists into byte streams, EncodeBlock puts those
 * with the game's settings and summary into one block, and the block goes into the file between
 * its length and its hash. To read, ParseGames checks that framing, ParseBlock takes the fields in
 * the same order, and ReplayAnswerReader then walks the streams one answer at a time. Each stream
 * carries its own position, so short-lived Readers go on where the last one stopped. The first
 * fault found is kept as the reason and ends the reading.
 */
#include "recording/replay_file.h"

#include <algorithm>
#include <limits>

#include "shared/score_geometry.h"
#include "shared/structure_names.h"

// The subtraction is done unsigned, where wrapping is defined; signed, it could overflow. From the
// largest 64-bit tick to the smallest the result is 1, as if the counter had simply gone on.
std::int64_t TickDelta(std::int64_t to, std::int64_t from) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
}

namespace {

constexpr std::string_view Magic = "SBRP";
constexpr std::uint16_t OldestFormat = 1;
// Blocks of an older format have no checkpoint stream at all, not an empty one. EncodeBlock,
// ParseBlock and RecordingSummaryOf each test this, and must agree or every later field is read
// from the wrong place.
constexpr std::uint16_t FirstWithCheckpoints = 2;
// The fewest bytes a game's block can have (every field at its shortest).
constexpr std::size_t LeastBlockBytes = 27;

// Seven bits a byte, the lowest first, with the top bit set while more follow: 300 becomes AC 02,
// and anything below 128 takes one byte. Zero still takes a byte.
void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Folds the sign into the lowest bit, so that small changes either way stay short as varints: 0,
// -1, 1, -2 become 0, 1, 2, 3.
std::uint64_t ZigZag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ (v < 0 ? ~std::uint64_t{0} : 0);
}
// The lowest bit gives a mask of all zeros or all ones that undoes the folding: 3 is 1 with its
// bits flipped, -2.
std::int64_t UnZigZag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Lowest byte first whatever the machine's own order, so 0x1234 in two bytes is 34 12. Bits above
// `bytes` bytes are dropped, so the value has to fit.
void PutFixed(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutVarint(out, bytes.size());
  out += bytes;
}

// Ticks are added in wrapping arithmetic, so that no value of a damaged
// file can overflow.
std::int64_t TickPlus(std::int64_t from, std::int64_t delta) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + static_cast<std::uint64_t>(delta));
}

// Keys are one byte: a character below 128 itself, NUL and a scan code
// below 128 the code with the top bit set; anything else 0xFF and its bytes.
void PutKey(std::string& out, const std::string& code) {
  // Read as unsigned, since a plain char from 0x80 up may be negative and would pass the "below"
  // tests.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(code[i]); };
  if (code.size() == 1 && byte(0) != 0 && byte(0) < 0x80) {
    out += code;
  } else if (code.size() == 2 && byte(0) == 0 && byte(1) != 0 && byte(1) < 0x7F) {
    // Scan code 0x3B is written as BB. 0x7F is left out of this short form because it would give
    // FF, the mark of the long form below.
    out += static_cast<char>(0x80 | byte(1));
  } else {
    // The long form: the mark, a length and the bytes. NextKey takes back at most eight bytes this
    // way.
    out += '\xFF';
    PutBytes(out, code);
  }
}

// A run on the tick right after the last one is just its count of readings; any other step is a 0,
// the signed step and the count. With a first tick of 100, runs of 5 readings at 100, 3 at 101 and
// 2 at 105 become 05 03 00 08 02.
std::string EncodeClock(const ReplayAnswers& answers, std::int64_t firstTick) {
  std::string out;
  // One tick early, so that a first run on the first tick counts as the usual step of one.
  // NextClock starts from the same place.
  std::int64_t previous = TickPlus(firstTick, -1);
  for (const ClockRun& run : answers.clock) {
    const std::int64_t delta = TickDelta(run.tick, previous);
    if (delta == 1 && run.reads > 0) {
      PutVarint(out, run.reads);
    } else {
      // A count of 0 is free to serve as the mark because the short form is used only for runs
      // with readings.
      PutVarint(out, 0);
      PutVarint(out, ZigZag(delta));
      PutVarint(out, run.reads);
    }
    previous = run.tick;
  }
  return out;
}

// The count goes first because the trailing empty polls follow the last key in the same stream,
// and the reader has to know where the keys stop. Ticks are steps from the key before, the first
// from the game's first tick itself, not one before it as with the clock.
std::string EncodeKeys(const ReplayAnswers& answers, std::int64_t firstTick) {
  std::string out;
  PutVarint(out, answers.keys.size());
  std::int64_t previous = firstTick;
  for (const KeyAnswer& key : answers.keys) {
    PutVarint(out, key.emptyPolls);
    PutKey(out, key.code);
    PutVarint(out, ZigZag(TickDelta(key.tick, previous)));
    previous = key.tick;
  }
  PutVarint(out, answers.trailingEmptyPolls);
  return out;
}

// The check numbers are written as unsigned steps, so they must not decrease: 5 after 10 would
// wrap to a huge step, which NextTrap refuses.
std::string EncodeTraps(const ReplayAnswers& answers) {
  std::string out;
  PutVarint(out, answers.traps.size());
  std::uint64_t previous = 0;
  for (const TrapFiring& trap : answers.traps) {
    PutVarint(out, trap.check - previous);
    out += static_cast<char>(trap.trap);
    previous = trap.check;
  }
  return out;
}

std::string EncodeScoreReads(const ReplayAnswers& answers) {
  std::string out;
  PutVarint(out, answers.scoreReads.size());
  for (const std::string& read : answers.scoreReads) PutBytes(out, read);
  return out;
}

// Each checkpoint: the score's change since the one before, then the hash.
std::string EncodeCheckpoints(const ReplayAnswers& answers) {
  std::string out;
  std::int64_t previous = 0;
  for (const Checkpoint& checkpoint : answers.checkpoints) {
    // `previous` is 64 bits wide, so the difference between two 32-bit scores cannot overflow. The
    // first checkpoint is measured from a score of 0.
    PutVarint(out, ZigZag(checkpoint.score - previous));
    PutFixed(out, checkpoint.state, 4);
    previous = checkpoint.score;
  }
  return out;
}

// The order and width of the fields are the format: ParseBlock and RecordingSummaryOf read them
// back by position alone, so a change here needs the same change in both. The answer streams are
// already encoded in the game and are copied as they stand. `format` is that of the file being
// written, which may differ from the game's own.
std::string EncodeBlock(const ReplayGame& game, std::uint16_t format) {
  std::string out;
  PutBytes(out, game.programVersion);
  PutFixed(out, game.shapeHash, 4);
  PutBytes(out, game.commandTail);
  PutVarint(out, game.changedShapes.size());
  for (const ChangedShape& shape : game.changedShapes) {
    out += static_cast<char>(shape.shape);
    PutBytes(out, shape.cells);
  }
  PutFixed(out, game.randomState, 8);
  out += static_cast<char>(game.soundOn);
  PutVarint(out, ZigZag(game.firstTick));
  PutBytes(out, game.answers.clock);
  PutBytes(out, game.answers.keys);
  PutBytes(out, game.answers.traps);
  PutBytes(out, game.answers.scoreReads);
  // A game with checkpoints that joins a file of the older format loses them here.
  if (format >= FirstWithCheckpoints) PutBytes(out, game.answers.checkpoints);
  out += static_cast<char>(game.end);
  out += static_cast<char>(game.enteredTable ? 1 : 0);
  PutVarint(out, ZigZag(game.structure));
  PutBytes(out, game.speedName);
  PutVarint(out, ZigZag(game.randomSquares));
  PutVarint(out, ZigZag(game.total));
  return out;
}

// Reads from one byte string; once anything is wrong every read fails and
// gives zeros, so a caller checks once at the end of a step.
class Reader {
 public:
  // Holds the stream by reference and advances the stream's own position, which is how
  // ReplayAnswerReader can make a new Reader for each answer and still go forward. The failure, by
  // contrast, belongs to this Reader and is gone with it unless the caller passes it on.
  explicit Reader(ReplayAnswerReader::Stream& stream) : s_(stream) {}
  bool ok() const { return why_ == nullptr; }
  bool AtEnd() const { return s_.at == s_.bytes.size(); }
  std::size_t Left() const { return s_.bytes.size() - s_.at; }
  // The first reason stays, since later failures are mostly its consequences.
  void Fail(const char* why) {
    if (why_ == nullptr) why_ = why;
  }
  const char* why() const { return why_ != nullptr ? why_ : ""; }

  // Takes at most ten bytes. Running out of bytes, or an earlier failure, leaves the loop and ends
  // in the Fail below it, which does not replace an earlier reason.
  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!ok() || AtEnd()) break;
      const unsigned char b = static_cast<unsigned char>(s_.bytes[s_.at++]);
      // Nine bytes have given 63 bits, so the tenth has room for one more: anything above 1 would
      // lose bits or promise an eleventh byte.
      if (shift == 63 && b > 1) break;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    Fail("a number is cut off or too long");
    return 0;
  }
  // Gives 0 on failure, so a refused count can go straight into a loop or a sum without harm.
  std::uint64_t Bounded(std::uint64_t most, const char* why) {
    const std::uint64_t v = Varint();
    if (v > most) Fail(why);
    return ok() ? v : 0;
  }
  std::int64_t Signed() { return UnZigZag(Varint()); }
  // Both ends are allowed values. On failure it gives 0, even where 0 lies outside the range, so
  // ok() has to be asked before the value is used.
  std::int64_t SignedWithin(std::int64_t least, std::int64_t most, const char* why) {
    const std::int64_t v = Signed();
    if (v < least || v > most) Fail(why);
    return ok() ? v : 0;
  }
  // Reads lowest byte first, as PutFixed writes, for a `count` of at most 8. A field cut short
  // moves the position not at all.
  std::uint64_t Fixed(int count) {
    if (!ok() || Left() < static_cast<std::size_t>(count)) {
      Fail("a field is cut off");
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s_.bytes[s_.at + i])) << (8 * i);
    s_.at += static_cast<std::size_t>(count);
    return v;
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Fixed(1)); }
  // The result is a view into the stream's own bytes, not a copy, and lasts no longer than they
  // do. A caller that keeps it makes a string of it.
  std::string_view Bytes(std::size_t most) {
    const std::uint64_t n = Varint();
    // The length is compared as a 64-bit number before it is narrowed: where std::size_t has 32
    // bits, a huge length could otherwise shrink into one that fits.
    if (!ok() || n > most || n > Left()) {
      Fail("a field is longer than its place");
      return {};
    }
    const std::string_view v = s_.bytes.substr(s_.at, static_cast<std::size_t>(n));
    s_.at += static_cast<std::size_t>(n);
    return v;
  }

 private:
  ReplayAnswerReader::Stream& s_;
  const char* why_ = nullptr;
};

// Takes one block's fields in EncodeBlock's order, then tries every answer in its streams. On
// false `game` may be partly filled, and ParseGames drops it.
bool ParseBlock(std::string_view bytes, std::uint16_t format, ReplayGame& game, std::string& why) {
  ReplayAnswerReader::Stream stream{bytes, 0};
  Reader in(stream);
  game.format = format;
  game.programVersion = std::string(in.Bytes(32));
  game.shapeHash = static_cast<std::uint32_t>(in.Fixed(4));
  game.commandTail = std::string(in.Bytes(4096));
  const std::uint64_t changed = in.Bounded(ReplayShapeCount, "more changed shapes than shapes");
  // The test of ok() ends the loop at the first bad shape, so no shape is added after a fault.
  for (std::uint64_t i = 0; i < changed && in.ok(); ++i) {
    ChangedShape shape;
    shape.shape = in.Byte();
    shape.cells = std::string(in.Bytes(ReplayShapeCells));
    // Bytes sets only an upper limit, so too few cells have to be caught here.
    if (shape.shape < 1 || shape.shape > ReplayShapeCount || shape.cells.size() != ReplayShapeCells)
      in.Fail("a changed shape out of range");
    // Where char is signed a byte from 0x80 up is negative, elsewhere it is above 9; testing both
    // ends refuses it on either.
    for (const char c : shape.cells)
      if (c < 0 || c > 9) in.Fail("a shape cell out of range");
    if (in.ok()) game.changedShapes.push_back(std::move(shape));
  }
  game.randomState = in.Fixed(8);
  game.soundOn = in.Byte();
  if (game.soundOn > 1) in.Fail("the sound switch is neither on nor off");
  game.firstTick = in.Signed();
  // The block's size is no real limit here: what holds a stream to its place is the check in Bytes
  // against the bytes left. What is inside the streams is checked further down.
  game.answers.clock = std::string(in.Bytes(bytes.size()));
  game.answers.keys = std::string(in.Bytes(bytes.size()));
  game.answers.traps = std::string(in.Bytes(bytes.size()));
  game.answers.scoreReads = std::string(in.Bytes(bytes.size()));
  if (format >= FirstWithCheckpoints) game.answers.checkpoints = std::string(in.Bytes(bytes.size()));
  const std::uint8_t end = in.Byte();
  if (end != 1 && end != 2) in.Fail("an unknown end of game");
  game.end = static_cast<ReplayEnd>(end);
  const std::uint8_t entered = in.Byte();
  if (entered > 1) in.Fail("the table mark is neither yes nor no");
  game.enteredTable = entered == 1;
  game.structure = static_cast<std::int16_t>(in.SignedWithin(0, StructureCount, "an unknown structure"));
  game.speedName = std::string(in.Bytes(16));
  game.randomSquares = static_cast<std::int16_t>(in.SignedWithin(0, 999, "too many random squares"));
  game.total = static_cast<std::int32_t>(in.SignedWithin(std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max(),
                                                         "a total out of range"));
  // The fields must fill the block exactly, so a block with something added is refused even when
  // its hash matches.
  if (in.ok() && !in.AtEnd()) in.Fail("bytes after the summary");
  // One check serves all the fields above, because a Reader that has failed stays failed and gives
  // zeros. It has to come before the answers are walked.
  if (!in.ok()) {
    why = in.why();
    return false;
  }
  // Every answer is read once here, so that a damaged one is found before
  // anything is played.
  ReplayAnswerReader answers(game);
  ClockRun run;
  KeyAnswer key;
  TrapFiring trap;
  std::string_view read;
  Checkpoint checkpoint;
  // The loops have no body because the reading is the check. Once one stream fails, the loops
  // after it end at once, so a single ok() at the end covers all five. Each must run until it gets
  // false: it is the call after the last key, trap or score read that finds bytes left over.
  while (answers.NextClock(run)) {
  }
  while (answers.NextKey(key)) {
  }
  while (answers.NextTrap(trap)) {
  }
  while (answers.NextScoreRead(read)) {
  }
  while (answers.NextCheckpoint(checkpoint)) {
  }
  if (answers.ok()) return true;
  why = answers.why();
  return false;
}

}  // namespace

// ---- Reading the answers one by one ----------------------------------------

ReplayAnswerReader::ReplayAnswerReader(const ReplayGame& game)
    : clock_{game.answers.clock, 0},
      keys_{game.answers.keys, 0},
      traps_{game.answers.traps, 0},
      reads_{game.answers.scoreReads, 0},
      checkpoints_{game.answers.checkpoints, 0},
      firstTick_(game.firstTick),
      clockTick_(game.firstTick),
      keyTick_(game.firstTick),
      hasCheckpoints_(game.format >= FirstWithCheckpoints) {
  // Every key takes at least three bytes, every trap two, every read one,
  // so a count cannot promise more.
  Reader keys(keys_), traps(traps_), reads(reads_);
  // Ten bytes, for example, allow at most three keys. A refused count becomes 0 and the failure is
  // recorded, so the Next methods then return false without touching their streams.
  keysLeft_ = keys.Bounded(keys.Left() / 3, "more keys than bytes");
  if (!keys.ok()) Failed(std::string("the keys: ") + keys.why());
  trapsLeft_ = traps.Bounded(traps.Left() / 2, "more key traps than bytes");
  if (!traps.ok()) Failed(std::string("the key traps: ") + traps.why());
  readsLeft_ = reads.Bounded(reads.Left(), "more score reads than bytes");
  if (!reads.ok()) Failed(std::string("the score reads: ") + reads.why());
}

// Keeps the first reason, and returns false so that a caller can record a fault and leave in one
// statement.
bool ReplayAnswerReader::Failed(const std::string& why) {
  if (why_.empty()) why_ = why;
  return false;
}

// False means either the end of the stream or a fault; ok() tells which. No count is stored: the
// runs go on until the bytes end. `run` is filled only when the answer is true.
bool ReplayAnswerReader::NextClock(ClockRun& run) {
  if (!ok()) return false;
  Reader in(clock_);
  if (in.AtEnd()) return false;
  std::uint64_t reads = in.Bounded(ReplayMaxRunReads, "too many readings in a run");
  std::int64_t delta = 1;
  // A 0 where the count stands marks the long form, so the step and the real count follow. From
  // 101, the bytes 00 08 02 give a step of 4 and two readings at tick 105.
  if (in.ok() && reads == 0) {
    delta = in.Signed();
    reads = in.Bounded(ReplayMaxRunReads, "too many readings in a run");
    if (in.ok() && reads == 0) in.Fail("a run of no readings");
  }
  // The limit on one run would still let many runs add up without end, so the sum over the game is
  // held as well.
  clockReads_ += reads;
  if (clockReads_ > ReplayMaxAnswers) in.Fail("more readings than a game can make");
  if (!in.ok()) return Failed(std::string("the clock readings: ") + in.why());
  // The first run counts from the tick before the first, so that its
  // usual step of one lands on the first tick itself.
  const std::int64_t from = clockRuns_ == 0 ? TickPlus(firstTick_, -1) : clockTick_;
  const std::int64_t tick = TickPlus(from, delta);
  // Compared as numbers, not in wrapping arithmetic: a tick past the
  // largest that wraps round is a clock running backwards too.
  if (tick < clockTick_)
    return Failed("the clock runs backwards (reading run " + std::to_string(clockRuns_ + 1) + ")");
  clockTick_ = tick;
  ++clockRuns_;
  run.tick = tick;
  run.reads = static_cast<std::uint32_t>(reads);
  return true;
}

// Gives the keys in order, then on one further call reads the trailing empty polls and returns
// false. TrailingEmptyPolls is therefore to be asked after this has returned false. A fault can
// leave `key` half filled, so it counts only after true.
bool ReplayAnswerReader::NextKey(KeyAnswer& key) {
  if (!ok() || keysDone_) return false;
  Reader in(keys_);
  if (keysLeft_ == 0) {
    trailing_ = static_cast<std::uint32_t>(in.Bounded(ReplayMaxEmptyPolls, "too many empty polls"));
    if (in.ok() && !in.AtEnd()) in.Fail("bytes after the keys");
    // Set even on a fault. Without it another call would look for the trailing polls again, past
    // the end of the stream, and turn a good recording into a failed one.
    keysDone_ = true;
    if (!in.ok()) Failed(std::string("the keys: ") + in.why());
    return false;
  }
  key.emptyPolls = static_cast<std::uint32_t>(in.Bounded(ReplayMaxEmptyPolls, "too many empty polls"));
  key.code.clear();
  const std::uint8_t first = in.Byte();
  // The reverse of PutKey: FF brings a length and up to eight bytes, BB gives NUL and 3B, and a
  // byte from 1 to 7F is the character itself. A plain 0 leaves the code empty and is refused
  // below.
  if (first == 0xFF) key.code = std::string(in.Bytes(8));
  else if (first == 0x80) in.Fail("an empty scan code");
  else if (first > 0x80) key.code = std::string{'\0', static_cast<char>(first & 0x7F)};
  else if (first != 0) key.code = std::string(1, static_cast<char>(first));
  if (in.ok() && key.code.empty()) in.Fail("an empty key");
  const std::int64_t tick = TickPlus(keyTick_, in.Signed());
  // The key itself was found by a poll too, hence the one more. The `1ull` makes the sum 64 bits
  // wide, so the largest 32-bit count cannot wrap to 0.
  polls_ += key.emptyPolls + 1ull;
  if (polls_ > ReplayMaxAnswers) in.Fail("more polls than a game can make");
  if (!in.ok()) return Failed(std::string("the keys: ") + in.why());
  if (tick < keyTick_) return Failed("the clock runs backwards (key " + std::to_string(keysRead_ + 1) + ")");
  keyTick_ = tick;
  key.tick = tick;
  --keysLeft_;
  ++keysRead_;
  return true;
}

bool ReplayAnswerReader::NextTrap(TrapFiring& trap) {
  if (!ok()) return false;
  Reader in(traps_);
  // The count says when the traps end, so bytes still left at that point are damage and not
  // another trap.
  if (trapsLeft_ == 0) {
    if (!in.AtEnd()) return Failed("the key traps: bytes after the key traps");
    return false;
  }
  const std::uint64_t delta = in.Varint();
  // Asks whether the step fits in the room left before it is added; after a wrapped addition the
  // overflow would no longer show.
  if (in.ok() && delta > std::numeric_limits<std::uint64_t>::max() - check_) in.Fail("a key trap beyond the end");
  const std::uint8_t which = in.Byte();
  if (in.ok() && which != 1 && which != 2) in.Fail("an unknown key trap");
  if (!in.ok()) return Failed(std::string("the key traps: ") + in.why());
  check_ += delta;
  trap = {check_, which};
  --trapsLeft_;
  return true;
}

// `records` looks into the game's own bytes, so the game must outlive it.
bool ReplayAnswerReader::NextScoreRead(std::string_view& records) {
  if (!ok()) return false;
  Reader in(reads_);
  if (readsLeft_ == 0) {
    if (!in.AtEnd()) return Failed("the score reads: bytes after the score reads");
    return false;
  }
  // A read takes whole records, and at most the whole file.
  records = in.Bytes(std::size_t{ScoreRecordCount} * ScoreRecordSize);
  // An empty read passes, as no records at all is still a whole number of them.
  if (in.ok() && records.size() % ScoreRecordSize != 0) in.Fail("a read of part of a record");
  if (!in.ok()) return Failed(std::string("the score reads: ") + in.why());
  --readsLeft_;
  return true;
}

// Has no count, like the clock: checkpoints go on until the bytes end. A game of the older format
// has an empty stream here and simply gives none. The score is rebuilt by adding each change to
// the one before, starting from 0.
bool ReplayAnswerReader::NextCheckpoint(Checkpoint& checkpoint) {
  if (!ok()) return false;
  Reader in(checkpoints_);
  if (in.AtEnd()) return false;
  const std::int64_t delta = in.Signed();
  const std::uint32_t state = static_cast<std::uint32_t>(in.Fixed(4));
  // Any change between two 32-bit scores stays within 33 bits; checked
  // first, so that the sum cannot overflow.
  constexpr std::int64_t Widest = std::int64_t{1} << 32;
  if (in.ok() && (delta < -Widest || delta > Widest)) in.Fail("a score out of range");
  const std::int64_t score = static_cast<std::int64_t>(score_) + (in.ok() ? delta : 0);
  if (in.ok() && (score < std::numeric_limits<std::int32_t>::min() || score > std::numeric_limits<std::int32_t>::max()))
    in.Fail("a score out of range");
  if (!in.ok()) return Failed(std::string("the checkpoints: ") + in.why());
  // Moved only after every check, so score_ is always a score that fits 32 bits and the next sum
  // starts from a good one.
  score_ = static_cast<std::int32_t>(score);
  checkpoint = {score_, state};
  ++checkpointsRead_;
  return true;
}

bool ReplayAnswerReader::AtEnd() const {
  // The keys are judged by keysDone_ and not by their count, because the trailing empty polls are
  // still to be read once the last key has been given.
  return clock_.at == clock_.bytes.size() && keysDone_ && trapsLeft_ == 0 && readsLeft_ == 0 &&
         checkpoints_.at == checkpoints_.bytes.size();
}

// ---- Whole games -----------------------------------------------------------

EncodedAnswers EncodeAnswers(const ReplayAnswers& answers, std::int64_t firstTick) {
  // `firstTick` must be the one stored with the game: the clock and the keys are written as steps
  // from it, and another value would shift them all when read.
  EncodedAnswers encoded;
  encoded.clock = EncodeClock(answers, firstTick);
  encoded.keys = EncodeKeys(answers, firstTick);
  encoded.traps = EncodeTraps(answers);
  encoded.scoreReads = EncodeScoreReads(answers);
  encoded.checkpoints = EncodeCheckpoints(answers);
  return encoded;
}

bool DecodeAnswers(const ReplayGame& game, ReplayAnswers& answers, std::string& why) {
  // Cleared first, so nothing of an earlier game stays. On a fault the answers read up to it
  // remain, and the result says they are not complete.
  answers = ReplayAnswers{};
  ReplayAnswerReader reader(game);
  ClockRun run;
  KeyAnswer key;
  TrapFiring trap;
  std::string_view read;
  Checkpoint checkpoint;
  while (reader.NextClock(run)) answers.clock.push_back(run);
  while (reader.NextKey(key)) answers.keys.push_back(key);
  // Placed after the key loop on purpose: the call that ended the loop is the one that read this
  // number.
  answers.trailingEmptyPolls = reader.TrailingEmptyPolls();
  while (reader.NextTrap(trap)) answers.traps.push_back(trap);
  while (reader.NextScoreRead(read)) answers.scoreReads.emplace_back(read);
  while (reader.NextCheckpoint(checkpoint)) answers.checkpoints.push_back(checkpoint);
  why = reader.why();
  return reader.ok();
}

// Passing the hash of one piece as `hash` goes on from it, so two pieces hashed in turn give the
// same result as both joined.
std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash) {
  for (const char c : bytes) {
    // Through unsigned char, since a negative char would spread its sign over the upper bits and
    // give another hash where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// For format 2 this is SBRP followed by 02 00.
std::string ReplayFileHeader(std::uint16_t format) {
  std::string file(Magic);
  PutFixed(file, format, 2);
  static_assert(Magic.size() + 2 == ReplayHeaderBytes);
  return file;
}

// Writes the length, the block and its hash, so ParseGames can find the next block without
// understanding this one. The hash covers the block but not the length, and the block's size has
// to fit in four bytes.
void AppendReplayBlock(std::string& file, std::string_view block) {
  PutFixed(file, block.size(), 4);
  file += block;
  PutFixed(file, Fnv1a(block), 4);
}

void AppendReplayGame(std::string& file, const ReplayGame& game) {
  // Anything too short to hold a header is replaced, not added to, and the new file takes this
  // game's format.
  if (file.size() < ReplayHeaderBytes) file = ReplayFileHeader(game.format);
  // A game joins a file in the file's own format.
  const auto format =
      static_cast<std::uint16_t>(static_cast<unsigned char>(file[4]) | static_cast<unsigned char>(file[5]) << 8);
  AppendReplayBlock(file, EncodeBlock(game, format));
}

std::string EncodeReplay(const std::vector<ReplayGame>& games) {
  // The first game sets the format for the whole file. With no games the result is a bare header,
  // which ParseReplay refuses because it holds no game.
  std::string file = ReplayFileHeader(games.empty() ? ReplayFormatVersion : games.front().format);
  for (const ReplayGame& game : games) AppendReplayGame(file, game);
  return file;
}

namespace {

std::string GameNumber(std::size_t n) { return "game " + std::to_string(n); }

}  // namespace

// An empty result means the size is fine; a file of exactly the largest size still passes.
std::string RecordingSizeFault(std::uint64_t size) {
  if (size <= ReplayMaxFileBytes) return "";
  return "too large for a recording (more than " + std::to_string(ReplayMaxFileBytes >> 20) + " MiB)";
}

namespace {

// Checks from the outside in: the mark, the size and the format, then for each block its length,
// its hash and its contents. A fault thus gets the plainest reason that fits it, and no field is
// read from a block whose hash is wrong. The games read before a fault stay in `games`, which also
// supplies the number for the message; ParseReplay clears them.
bool ParseGames(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why) {
  if (bytes.size() < ReplayHeaderBytes || bytes.substr(0, Magic.size()) != Magic) {
    why = "not a StakBlok recording";
    return false;
  }
  why = RecordingSizeFault(bytes.size());
  if (!why.empty()) return false;
  ReplayAnswerReader::Stream header{bytes.substr(Magic.size(), 2), 0};
  const std::uint16_t format = static_cast<std::uint16_t>(Reader(header).Fixed(2));
  if (format < OldestFormat) {
    why = "not a StakBlok recording";
    return false;
  }
  if (format > ReplayFormatVersion) {
    why = "recorded in a newer format (" + std::to_string(format) + ") than this StakBlok reads (" +
          std::to_string(ReplayFormatVersion) + ")";
    return false;
  }
  std::string_view rest = bytes.substr(ReplayHeaderBytes);
  while (!rest.empty()) {
    const std::string number = GameNumber(games.size() + 1);
    if (rest.size() < 4) {
      why = "the file ends in " + std::to_string(rest.size()) + " bytes that are no game";
      return false;
    }
    ReplayAnswerReader::Stream lengthField{rest.substr(0, 4), 0};
    const std::uint64_t length = Reader(lengthField).Fixed(4);
    // Worked out early but not yet a refusal: it first helps to choose the right message when the
    // block does not fit, and is enforced once the hash has matched.
    const bool plausible = length >= LeastBlockBytes && length <= ReplayMaxGameBytes;
    // The order matters: the second subtraction cannot wrap below zero, because the first test has
    // already shown that the length fits. The last four bytes are for the hash.
    if (length > rest.size() - 4 || rest.size() - 4 - length < 4) {
      // A length no game can have is bytes added after the games; one that
      // a game can have, promising more than is there, a file cut short.
      if (plausible) why = "the file is cut off in " + number;
      else if (games.empty()) why = "the file is damaged (" + number + " has no length a game can have)";
      else why = "the file ends in " + std::to_string(rest.size()) + " bytes that are no game";
      return false;
    }
    const std::string_view body = rest.substr(4, static_cast<std::size_t>(length));
    ReplayAnswerReader::Stream hashField{rest.substr(4 + length, 4), 0};
    if (Reader(hashField).Fixed(4) != Fnv1a(body)) {
      why = "the file is damaged (" + number + " fails its check)";
      return false;
    }
    if (!plausible) {
      why = "the file is damaged (" + number + " is longer than a game can be)";
      return false;
    }
    // The program ends with the game that ended it: nothing can follow.
    if (!games.empty() && games.back().end == ReplayEnd::ProgramEnded) {
      why = number + " follows a game that ended the program";
      return false;
    }
    ReplayGame game;
    std::string reason;
    if (!ParseBlock(body, format, game, reason)) {
      why = number + ": " + reason;
      return false;
    }
    games.push_back(std::move(game));
    // Steps over the length field, the block and the hash together: a block of 100 bytes takes up
    // 108.
    rest.remove_prefix(static_cast<std::size_t>(length) + ReplayFramingBytes);
  }
  if (games.empty()) {
    why = "the recording holds no game";
    return false;
  }
  return true;
}

}  // namespace

// All or nothing: one bad game empties the list, so a caller never gets the good games in front of
// it by mistake.
bool ParseReplay(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why) {
  games.clear();
  if (ParseGames(bytes, games, why)) return true;
  games.clear();
  return false;
}

// A quick look at the first game's structure, speed and total, without decoding answers or needing
// the rest of the file; bytes cut off after that game's summary will do. The hash is not compared,
// and the numbers are held only to the range of their types, not to ParseBlock's limits, so the
// structure may be one the game does not have. On false `summary` is left alone.
bool RecordingSummaryOf(std::string_view bytes, RecordingSummary& summary) {
  constexpr std::size_t BlockAt = ReplayHeaderBytes + 4;
  if (bytes.size() < BlockAt || bytes.substr(0, Magic.size()) != Magic) return false;
  ReplayAnswerReader::Stream header{bytes.substr(Magic.size(), BlockAt - Magic.size()), 0};
  Reader head(header);
  const std::uint64_t format = head.Fixed(2);
  const std::uint64_t length = head.Fixed(4);
  // The first block only, as far as the file goes: its check and whatever
  // follows it are not looked at.
  ReplayAnswerReader::Stream block{bytes.substr(BlockAt, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                             length, bytes.size() - BlockAt))),
                                   0};
  Reader in(block);
  // The fields before the summary have no fixed place, so each is read just to get past it. Left()
  // as the limit leaves the check to Bytes, which refuses a length beyond the block's end.
  in.Bytes(in.Left());  // the program's version
  in.Fixed(4);          // the shape hash
  in.Bytes(in.Left());  // the command tail
  // Each changed shape takes two bytes at least, so a damaged count ends
  // at the block's end.
  for (std::uint64_t shapes = in.Varint(); shapes > 0 && in.ok(); --shapes) {
    in.Byte();
    in.Bytes(in.Left());
  }
  in.Fixed(8);  // the random state
  in.Byte();    // the sound switch
  in.Varint();  // the first tick
  for (int streams = format >= FirstWithCheckpoints ? 5 : 4; streams > 0; --streams) in.Bytes(in.Left());
  // Two single bytes taken as one field, since neither value is used.
  in.Fixed(2);  // how it ended, whether it entered a table
  const std::int64_t structure = in.Signed();
  const std::string_view speed = in.Bytes(in.Left());
  in.Signed();  // the random squares
  const std::int64_t total = in.Signed();
  // The range is tested before the casts below, which would otherwise cut a damaged number down to
  // one that looks ordinary.
  if (!in.ok() || structure < std::numeric_limits<int>::min() || structure > std::numeric_limits<int>::max() ||
      total < std::numeric_limits<std::int32_t>::min() || total > std::numeric_limits<std::int32_t>::max())
    return false;
  summary = {static_cast<int>(structure), std::string(speed), static_cast<std::int32_t>(total)};
  return true;
}
