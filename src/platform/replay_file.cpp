/*
 * Turns recorded games into a compact byte string and rebuilds them from it. On the way out, each
 * stream of answers is packed into its own string, EncodeBlock joins these with the starting state
 * and the summary, and AppendReplayGame adds the length and the hash. On the way in, ParseGames
 * cuts out and checks one block at a time, ParseBlock reads its fields, and a parser for each
 * stream fills the game's lists. No table describes the layout, so an Encode function and its
 * Parse partner have to change together.
 */
#include "platform/replay_file.h"

#include <limits>

namespace {

constexpr std::string_view Magic = "SBRP";
constexpr std::size_t RecordBytes = 28;  // one score record
constexpr std::size_t MaxRecordsRead = 71;

// Writes seven bits to a byte, lowest first, with the top bit set on each byte but the last: 300
// becomes 0xAC 0x02. Zero still takes one byte, which the count limits in the parsers rely on.
void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3.
std::uint64_t ZigZag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ (v < 0 ? ~std::uint64_t{0} : 0);
}
// The lowest bit chooses the mask, 0 or -1, that turns the rest back: 3 gives 1 ^ -1 = -2.
std::int64_t UnZigZag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void PutFixed(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutVarint(out, bytes.size());
  out += bytes;
}

// Differences between ticks in wrapping arithmetic, so that no value of a
// damaged file can overflow.
std::int64_t TickDelta(std::int64_t to, std::int64_t from) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
}
std::int64_t TickPlus(std::int64_t from, std::int64_t delta) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + static_cast<std::uint64_t>(delta));
}

// Keys are one byte: a character below 128 itself, NUL and a scan code
// below 128 the code with the top bit set; anything else 0xFF and its bytes.
void PutKey(std::string& out, const std::string& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(code[i]); };
  if (code.size() == 1 && byte(0) != 0 && byte(0) < 0x80) {
    out += code;
  } else if (code.size() == 2 && byte(0) == 0 && byte(1) != 0 && byte(1) < 0x7F) {
    // Scan code 0x48 becomes 0xC8. The test stops short of 0x7F because that code would become
    // 0xFF, which marks the long form below.
    out += static_cast<char>(0x80 | byte(1));
  } else {
    out += '\xFF';
    PutBytes(out, code);
  }
}

// A run one tick after the previous one is stored as its count alone; another run starts with a 0,
// then the difference and the count. Starting from firstTick - 1 lets a run at the first tick use
// the short form. With firstTick 100, the runs (100, 5 reads), (101, 3) and (105, 2) become 5, 3,
// 0, 8, 2, where 8 is the zigzag of 4.
std::string EncodeClock(const ReplayGame& game) {
  std::string out;
  std::int64_t previous = TickPlus(game.firstTick, -1);
  for (const ClockRun& run : game.clock) {
    const std::int64_t delta = TickDelta(run.tick, previous);
    if (delta == 1 && run.reads > 0) {
      PutVarint(out, run.reads);
    } else {
      PutVarint(out, 0);
      PutVarint(out, ZigZag(delta));
      PutVarint(out, run.reads);
    }
    previous = run.tick;
  }
  return out;
}

std::string EncodeKeys(const ReplayGame& game) {
  std::string out;
  PutVarint(out, game.keys.size());
  std::int64_t previous = game.firstTick;
  for (const KeyAnswer& key : game.keys) {
    PutVarint(out, key.emptyPolls);
    PutKey(out, key.code);
    PutVarint(out, ZigZag(TickDelta(key.tick, previous)));
    previous = key.tick;
  }
  PutVarint(out, game.trailingEmptyPolls);
  return out;
}

// Checks at 10 and 25 are stored as 10 and 15. They must not go down along the list: the
// subtraction is unsigned, so a step back wraps to a huge number, which ParseTraps refuses.
std::string EncodeTraps(const ReplayGame& game) {
  std::string out;
  PutVarint(out, game.traps.size());
  std::uint64_t previous = 0;
  for (const TrapFiring& trap : game.traps) {
    PutVarint(out, trap.check - previous);
    out += static_cast<char>(trap.trap);
    previous = trap.check;
  }
  return out;
}

std::string EncodeScoreReads(const ReplayGame& game) {
  std::string out;
  PutVarint(out, game.scoreReads.size());
  for (const std::string& read : game.scoreReads) PutBytes(out, read);
  return out;
}

// No field is tagged, so the order of these writes is the format, and ParseBlock reads in the same
// order. Each stream carries its length, which lets ParseBlock cut it out unread and go on to the
// summary.
std::string EncodeBlock(const ReplayGame& game) {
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
  PutBytes(out, EncodeClock(game));
  PutBytes(out, EncodeKeys(game));
  PutBytes(out, EncodeTraps(game));
  PutBytes(out, EncodeScoreReads(game));
  out += static_cast<char>(game.end);
  out += static_cast<char>(game.enteredTable ? 1 : 0);
  PutVarint(out, ZigZag(game.structure));
  PutBytes(out, game.speedName);
  PutVarint(out, ZigZag(game.randomSquares));
  PutVarint(out, ZigZag(game.total));
  return out;
}

// Reads from a byte string; once anything is wrong every read fails and
// gives zeros, so a caller checks once at the end of a section.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  // The first reason stays, since later failures may only follow from the zeros handed out after
  // it.
  void Fail(const char* why) {
    if (ok_) why_ = why;
    ok_ = false;
  }
  const char* why() const { return why_; }

  // Takes at most ten bytes. The tenth is shifted by 63 and has room for a single bit, so anything
  // above 1 there is refused instead of losing bits.
  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!ok_ || at_ >= bytes_.size()) break;
      const unsigned char b = static_cast<unsigned char>(bytes_[at_++]);
      if (shift == 63 && b > 1) break;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    Fail("a number is cut off or too long");
    return 0;
  }
  // Gives 0 in place of a refused value, so a caller can use the result as a loop count before it
  // has looked at ok().
  std::uint64_t Bounded(std::uint64_t most, const char* why) {
    const std::uint64_t v = Varint();
    if (v > most) Fail(why);
    return ok_ ? v : 0;
  }
  std::int64_t Signed() { return UnZigZag(Varint()); }
  std::int64_t SignedWithin(std::int64_t least, std::int64_t most, const char* why) {
    const std::int64_t v = Signed();
    if (v < least || v > most) Fail(why);
    return ok_ ? v : 0;
  }
  std::uint64_t Fixed(int count) {
    if (!ok_ || bytes_.size() - at_ < static_cast<std::size_t>(count)) {
      Fail("the file is cut off");
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += static_cast<std::size_t>(count);
    return v;
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Fixed(1)); }
  // The length is compared at its full 64 bits, before the cast to size_t, and against what is
  // left. The result is a view, so the bytes read from must outlive it.
  std::string_view Bytes(std::size_t most) {
    const std::uint64_t n = Varint();
    if (!ok_ || n > most || n > bytes_.size() - at_) {
      Fail("a field is longer than its place");
      return {};
    }
    const std::string_view v = bytes_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return v;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
  const char* why_ = "";
};

bool ParseClock(std::string_view bytes, ReplayGame& game) {
  Reader in(bytes);
  std::int64_t previous = TickPlus(game.firstTick, -1);
  std::uint64_t total = 0;
  while (in.ok() && !in.AtEnd()) {
    ClockRun run;
    std::uint64_t reads = in.Bounded(ReplayMaxRunReads, "too many clock readings");
    std::int64_t delta = 1;
    // A 0 announces a stored difference with the real count after it: 0, 8, 2 means four ticks on,
    // read twice. A second 0 would be a run without readings and is refused.
    if (reads == 0) {
      delta = in.Signed();
      reads = in.Bounded(ReplayMaxRunReads, "too many clock readings");
      if (reads == 0) in.Fail("a run of no clock readings");
    }
    total += reads;
    // Tested after every run, so that many runs, each within its own limit, cannot add up beyond
    // the limit for the game.
    if (total > ReplayMaxAnswers) in.Fail("too many clock readings");
    run.tick = TickPlus(previous, delta);
    run.reads = static_cast<std::uint32_t>(reads);
    previous = run.tick;
    if (in.ok()) game.clock.push_back(run);
  }
  return in.ok();
}

bool ParseKeys(std::string_view bytes, ReplayGame& game) {
  Reader in(bytes);
  // Every key takes at least three bytes, so the count cannot promise more.
  const std::uint64_t count = in.Bounded(bytes.size() / 3, "more keys than bytes");
  std::int64_t previous = game.firstTick;
  std::uint64_t polls = 0;
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    KeyAnswer key;
    key.emptyPolls = static_cast<std::uint32_t>(in.Bounded(ReplayMaxEmptyPolls, "too many empty polls"));
    const std::uint8_t first = in.Byte();
    // The first byte tells the form: 0xFF a code of up to 8 bytes, 0x81 to 0xFE a scan code, 1 to
    // 0x7F a character. A 0, or a long form of length 0, leaves the code empty and is caught after
    // this chain.
    if (first == 0xFF) key.code = std::string(in.Bytes(8));
    else if (first == 0x80) in.Fail("an empty scan code");
    else if (first > 0x80) key.code = std::string{'\0', static_cast<char>(first & 0x7F)};
    else if (first != 0) key.code = std::string(1, static_cast<char>(first));
    if (key.code.empty()) in.Fail("an empty key");
    key.tick = TickPlus(previous, in.Signed());
    previous = key.tick;
    polls += key.emptyPolls + 1ull;
    if (polls > ReplayMaxAnswers) in.Fail("too many polls");
    if (in.ok()) game.keys.push_back(std::move(key));
  }
  game.trailingEmptyPolls = static_cast<std::uint32_t>(in.Bounded(ReplayMaxEmptyPolls, "too many empty polls"));
  if (in.ok() && !in.AtEnd()) in.Fail("bytes after the keys");
  return in.ok();
}

bool ParseTraps(std::string_view bytes, ReplayGame& game) {
  Reader in(bytes);
  const std::uint64_t count = in.Bounded(bytes.size() / 2, "more key traps than bytes");
  std::uint64_t check = 0;
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    const std::uint64_t delta = in.Varint();
    // Tested before the addition, because check would otherwise wrap round to a small number and
    // the traps would be out of order.
    if (delta > std::numeric_limits<std::uint64_t>::max() - check) in.Fail("a key trap beyond the end");
    check += delta;
    const std::uint8_t trap = in.Byte();
    if (trap != 1 && trap != 2) in.Fail("an unknown key trap");
    if (in.ok()) game.traps.push_back({check, trap});
  }
  if (in.ok() && !in.AtEnd()) in.Fail("bytes after the key traps");
  return in.ok();
}

bool ParseScoreReads(std::string_view bytes, ReplayGame& game) {
  Reader in(bytes);
  // A read of no records is valid and takes a single byte, its zero length, so the count may equal
  // the size of the stream.
  const std::uint64_t count = in.Bounded(bytes.size(), "more score reads than bytes");
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    const std::string_view read = in.Bytes(MaxRecordsRead * RecordBytes);
    if (read.size() % RecordBytes != 0) in.Fail("a score read of part of a record");
    if (in.ok()) game.scoreReads.emplace_back(read);
  }
  if (in.ok() && !in.AtEnd()) in.Fail("bytes after the score reads");
  return in.ok();
}

// Reads the whole block first, keeping the four streams as views, and unpacks them only once the
// other fields have passed. Each stream then gets its own Reader, so a damaged one cannot run on
// into the next field. On failure the game may be partly filled; ParseGames drops it.
bool ParseBlock(std::string_view bytes, ReplayGame& game, std::string& why) {
  Reader in(bytes);
  game.programVersion = std::string(in.Bytes(32));
  game.shapeHash = static_cast<std::uint32_t>(in.Fixed(4));
  game.commandTail = std::string(in.Bytes(4096));
  const std::uint64_t changed = in.Bounded(ReplayShapeCount, "more changed shapes than shapes");
  for (std::uint64_t i = 0; i < changed && in.ok(); ++i) {
    ChangedShape shape;
    shape.shape = in.Byte();
    shape.cells = std::string(in.Bytes(ReplayShapeCells));
    if (shape.shape < 1 || shape.shape > ReplayShapeCount || shape.cells.size() != ReplayShapeCells) in.Fail("a changed shape out of range");
    for (const char c : shape.cells)
      if (c < 0 || c > 9) in.Fail("a shape cell out of range");
    if (in.ok()) game.changedShapes.push_back(std::move(shape));
  }
  game.randomState = in.Fixed(8);
  game.soundOn = in.Byte();
  if (game.soundOn > 1) in.Fail("the sound switch is neither on nor off");
  game.firstTick = in.Signed();
  const std::string_view clock = in.Bytes(bytes.size());
  const std::string_view keys = in.Bytes(bytes.size());
  const std::string_view traps = in.Bytes(bytes.size());
  const std::string_view reads = in.Bytes(bytes.size());
  const std::uint8_t end = in.Byte();
  if (end != 1 && end != 2) in.Fail("an unknown end of game");
  game.end = static_cast<ReplayEnd>(end);
  const std::uint8_t entered = in.Byte();
  if (entered > 1) in.Fail("the table mark is neither yes nor no");
  game.enteredTable = entered == 1;
  // The limits are tested on the 64-bit number, so this cast and the two below cannot cut anything
  // off.
  game.structure = static_cast<std::int16_t>(in.SignedWithin(0, 6, "an unknown structure"));
  game.speedName = std::string(in.Bytes(16));
  game.randomSquares = static_cast<std::int16_t>(in.SignedWithin(0, 999, "too many random squares"));
  game.total = static_cast<std::int32_t>(
      in.SignedWithin(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                      "a total out of range"));
  if (in.ok() && !in.AtEnd()) in.Fail("bytes after the summary");
  if (!in.ok()) {
    why = in.why();
    return false;
  }
  if (!ParseClock(clock, game)) why = "the clock readings are damaged";
  else if (!ParseKeys(keys, game)) why = "the keys are damaged";
  else if (!ParseTraps(traps, game)) why = "the key traps are damaged";
  else if (!ParseScoreReads(reads, game)) why = "the score reads are damaged";
  else return true;
  return false;
}

}  // namespace

// Passing an earlier result as hash continues it over further bytes, with the same outcome as one
// call over all of them. The cast stops bytes from 128 up from being sign-extended where char is
// signed, which would change the result.
std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The header does not count the games, so one can be added at the end without touching what is
// there. Existing contents are taken to be a recording and are not checked.
void AppendReplayGame(std::string& file, const ReplayGame& game) {
  if (file.empty()) {
    file += Magic;
    PutFixed(file, ReplayFormatVersion, 2);
  }
  const std::string block = EncodeBlock(game);
  PutFixed(file, block.size(), 4);
  file += block;
  PutFixed(file, Fnv1a(block), 4);
}

std::string EncodeReplay(const std::vector<ReplayGame>& games) {
  std::string file;
  file += Magic;
  PutFixed(file, ReplayFormatVersion, 2);
  for (const ReplayGame& game : games) AppendReplayGame(file, game);
  return file;
}

namespace {

bool ParseGames(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why) {
  if (bytes.size() < Magic.size() + 2 || bytes.substr(0, Magic.size()) != Magic) {
    why = "not a StakBlok recording";
    return false;
  }
  if (bytes.size() > ReplayMaxFileBytes) {
    why = "too large for a recording";
    return false;
  }
  Reader in(bytes.substr(Magic.size()));
  const std::uint64_t version = in.Fixed(2);
  if (version == 0) {
    why = "not a StakBlok recording";
    return false;
  }
  if (version > ReplayFormatVersion) {
    why = "recorded in a newer format (" + std::to_string(version) + ") than this StakBlok reads (" +
          std::to_string(ReplayFormatVersion) + ")";
    return false;
  }
  std::string_view rest = bytes.substr(Magic.size() + 2);
  while (!rest.empty()) {
    Reader block(rest);
    const std::uint64_t length = block.Fixed(4);
    // The order matters: ok() guarantees the four length bytes, so rest.size() - 4 cannot wrap,
    // and only a length that fits makes the second subtraction valid. The last 4 are the hash: a
    // length of 100 needs 108 bytes in rest.
    if (!block.ok() || length > rest.size() - 4 || rest.size() - 4 - length < 4) {
      why = "the file is cut off";
      return false;
    }
    const std::string_view body = rest.substr(4, static_cast<std::size_t>(length));
    Reader tail(rest.substr(4 + length, 4));
    if (tail.Fixed(4) != Fnv1a(body)) {
      why = "the file is damaged (game " + std::to_string(games.size() + 1) + " fails its check)";
      return false;
    }
    ReplayGame game;
    std::string reason;
    if (!ParseBlock(body, game, reason)) {
      why = "the file is damaged (game " + std::to_string(games.size() + 1) + ": " + reason + ")";
      return false;
    }
    games.push_back(std::move(game));
    rest.remove_prefix(static_cast<std::size_t>(length) + 8);
  }
  if (games.empty()) {
    why = "the recording holds no game";
    return false;
  }
  return true;
}

}  // namespace

// All or nothing: games read before a damaged one are dropped too, and whatever the caller had in
// games is gone in either case.
bool ParseReplay(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why) {
  games.clear();
  if (ParseGames(bytes, games, why)) return true;
  games.clear();
  return false;
}
