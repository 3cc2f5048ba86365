#include "recording/recorded_pace.h"

#include <algorithm>
#include <array>

#include "shared/ticks.h"

namespace {

// The ticks since the game's first, at least 0 (ParseReplay has made sure
// that no clock or key runs backwards from it).
std::uint64_t TicksSinceStart(const ReplayGame& game, std::int64_t tick) {
  const std::int64_t delta = TickDelta(tick, game.firstTick);
  return delta > 0 ? static_cast<std::uint64_t>(delta) : 0;
}

// The empty polls `ticks` whole ticks after a first one can hold.
std::uint64_t PollsWithin(std::uint64_t ticks) {
  // A ten-hour game has fewer than 2^20 ticks; a damaged file's larger
  // ones are held where the product cannot overflow.
  return (std::min<std::uint64_t>(ticks, std::uint64_t{1} << 40) + 1) * PaceMostEmptyPollsPerTick;
}

std::string AtTick(const ReplayGame& game, std::int64_t tick) {
  return " (tick " + std::to_string(TicksSinceStart(game, tick)) + ")";
}

}  // namespace

long double RecordedSeconds(const ReplayGame& game) {
  ReplayAnswerReader reader(game);
  std::int64_t last = game.firstTick;
  ClockRun run;
  KeyAnswer key;
  while (reader.NextClock(run)) last = std::max(last, run.tick);
  while (reader.NextKey(key)) last = std::max(last, key.tick);
  return static_cast<long double>(TicksSinceStart(game, last)) / TicksPerSecond;
}

bool CheckRecordedPace(const ReplayGame& game, std::string& why) {
  ReplayAnswerReader reader(game);
  const auto damaged = [&] {
    why = reader.why();
    return false;
  };

  // The clock: its readings counted tick by tick (a tick may come in more
  // than one run).
  std::uint64_t clockReads = 0;
  std::int64_t lastTick = game.firstTick;
  bool anyReading = false;
  std::uint64_t readsThisTick = 0;
  ClockRun run;
  while (reader.NextClock(run)) {
    readsThisTick = anyReading && run.tick == lastTick ? readsThisTick + run.reads : run.reads;
    if (readsThisTick > PaceMostClockReadsPerTick) {
      why = "more clock readings in a tick than play makes" + AtTick(game, run.tick);
      return false;
    }
    anyReading = true;
    lastTick = run.tick;
    clockReads += run.reads;
  }
  if (!reader.ok()) return damaged();

  // The keys: no more than PaceMostKeys within any PaceWindowTicks, kept as
  // the ticks of the last PaceMostKeys keys; and no more empty polls
  // before each than the ticks since the key before it can hold.
  std::array<std::int64_t, PaceMostKeys> recent{};
  std::uint64_t keys = 0;
  std::int64_t keyTick = game.firstTick;
  KeyAnswer key;
  while (reader.NextKey(key)) {
    if (key.emptyPolls > PollsWithin(TicksSinceStart(game, key.tick) - TicksSinceStart(game, keyTick))) {
      why = "more polls between two keys than their time can hold" + AtTick(game, key.tick);
      return false;
    }
    std::int64_t& slot = recent[keys % PaceMostKeys];
    if (keys >= PaceMostKeys && TickDelta(key.tick, slot) < PaceWindowTicks) {
      why = "more than " + std::to_string(PaceMostKeys) + " keys in a second, faster than a keyboard types" +
            AtTick(game, key.tick);
      return false;
    }
    slot = key.tick;
    keyTick = key.tick;
    ++keys;
  }
  if (!reader.ok()) return damaged();
  lastTick = std::max(lastTick, keyTick);
  const std::uint64_t ticks = TicksSinceStart(game, lastTick);
  const std::uint64_t tail = TicksSinceStart(game, lastTick) - TicksSinceStart(game, keyTick);
  if (reader.TrailingEmptyPolls() > PollsWithin(tail) + PaceMostUntimedPolls) {
    why = "more polls after the last key than its time can hold";
    return false;
  }

  // The key traps cannot be placed in time: all of them together are held
  // to the keys' pace over the whole game.
  const std::uint64_t windows = std::min<std::uint64_t>(ticks, std::uint64_t{1} << 40) / PaceWindowTicks + 1;
  std::uint64_t traps = 0;
  TrapFiring trap;
  while (reader.NextTrap(trap)) {
    if (++traps > windows * PaceMostKeys) {
      why = "more F1 and F2 presses than a keyboard types in the game's time";
      return false;
    }
  }
  if (!reader.ok()) return damaged();

  std::uint64_t scoreReads = 0;
  std::string_view records;
  while (reader.NextScoreRead(records)) {
    if (++scoreReads > PaceMostScoreReads) {
      why = "more score file reads than a game makes";
      return false;
    }
  }
  if (!reader.ok()) return damaged();

  // A piece lands in a step, and the play loop reads the clock between any
  // two steps that land one.
  std::uint64_t checkpoints = 0;
  Checkpoint checkpoint;
  while (reader.NextCheckpoint(checkpoint)) {
    if (++checkpoints > clockReads + 1) {
      why = "more pieces landed than the clock was read";
      return false;
    }
  }
  if (!reader.ok()) return damaged();
  return true;
}
