#include "platform/replay.h"

#include <algorithm>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/key_codes.h"
#include "platform/program.h"

namespace {

struct RecorderState {
  bool on = false;
  ReplayGame game;
  std::uint32_t emptyPolls = 0;
  std::uint64_t checks = 0;
};
RecorderState recorder;

struct PlayerState {
  bool on = false;
  ReplayGame game;
  bool paced = false;
  PlaybackEndHandler onEnd = nullptr;
  std::size_t clockRun = 0;
  std::uint32_t readsLeft = 0;
  std::size_t key = 0;
  std::uint32_t emptiesLeft = 0;
  std::size_t trap = 0;
  std::size_t read = 0;
  std::uint64_t checks = 0;
  std::int64_t tick = 0;
  // Pace: recorded tick `anchorTick` was due at real time `anchorReal`.
  long double anchorReal = 0;
  long double anchorTick = 0;
  long double pace = 1;
  bool paused = false;
};
PlayerState player;

[[noreturn]] void EndOfRecording(const std::string& why) {
  PlaybackEndHandler handler = player.onEnd;
  player.onEnd = nullptr;
  if (handler != nullptr) handler(why, player.tick);
  EndProgram();
}

// Where the recorded pace has got to now, in ticks.
long double PacePosition(long double now) {
  if (player.paused) return player.anchorTick;
  return player.anchorTick + (now - player.anchorReal) * TicksPerSecond * player.pace;
}

void Reanchor() {
  const long double now = CurrentBackend().Now();
  player.anchorTick = PacePosition(now);
  player.anchorReal = now;
}

// Holds the game back until the recorded moment of `tick` has come.
void WaitForTick(std::int64_t tick) {
  if (!player.paced) return;
  Backend& backend = CurrentBackend();
  for (;;) {
    const long double now = backend.Now();
    if (!player.paused) {
      const long double due =
          player.anchorReal + (static_cast<long double>(tick) - player.anchorTick) / (TicksPerSecond * player.pace);
      if (now >= due) {
        // A game held up by the machine (a long tone) goes on from here
        // instead of rushing to catch up.
        if (now - due > 0.25L) {
          player.anchorTick = static_cast<long double>(tick);
          player.anchorReal = now;
        }
        return;
      }
      backend.WaitUntil(std::min(due, now + 0.05L));
    } else {
      backend.WaitUntil(now + 0.05L);
    }
  }
}

void StartEmpties() {
  player.emptiesLeft =
      player.key < player.game.keys.size() ? player.game.keys[player.key].emptyPolls : player.game.trailingEmptyPolls;
}

}  // namespace

void BeginRecording(const ReplayGame& start) {
  recorder = RecorderState{};
  recorder.game = start;
  recorder.game.firstTick = TickOf(CurrentBackend().Now());
  recorder.on = true;
}

bool IsRecording() { return recorder.on; }

ReplayGame EndRecording() {
  recorder.on = false;
  recorder.game.trailingEmptyPolls = recorder.emptyPolls;
  return std::move(recorder.game);
}

void BeginPlayback(const ReplayGame& game, bool paced, PlaybackEndHandler onEnd) {
  player = PlayerState{};
  player.game = game;
  player.paced = paced;
  player.onEnd = onEnd;
  player.readsLeft = game.clock.empty() ? 0 : game.clock[0].reads;
  StartEmpties();
  player.tick = game.firstTick;
  player.anchorTick = static_cast<long double>(game.firstTick);
  player.anchorReal = CurrentBackend().Now();
  player.on = true;
}

bool IsPlayingBack() { return player.on; }

bool PlaybackUsedUp() {
  const ReplayGame& g = player.game;
  return player.clockRun >= g.clock.size() && player.key >= g.keys.size() && player.emptiesLeft == 0 &&
         player.trap >= g.traps.size() && player.read >= g.scoreReads.size();
}

void EndPlayback() {
  player.on = false;
  player.onEnd = nullptr;
}

void ResetReplayForTest() {
  recorder = RecorderState{};
  player = PlayerState{};
}

std::int64_t PlaybackTick() { return player.tick; }

bool PlaybackClock(std::int64_t& tick) {
  if (!player.on) return false;
  const std::vector<ClockRun>& runs = player.game.clock;
  while (player.clockRun < runs.size() && player.readsLeft == 0) {
    if (++player.clockRun < runs.size()) player.readsLeft = runs[player.clockRun].reads;
  }
  if (player.clockRun >= runs.size()) EndOfRecording("the clock was read more often than recorded");
  const ClockRun& run = runs[player.clockRun];
  if (player.readsLeft == run.reads) WaitForTick(run.tick);
  player.tick = run.tick;
  tick = run.tick;
  if (--player.readsLeft == 0 && ++player.clockRun < runs.size()) player.readsLeft = runs[player.clockRun].reads;
  return true;
}

void NoteClock(std::int64_t tick) {
  if (!recorder.on) return;
  std::vector<ClockRun>& runs = recorder.game.clock;
  if (!runs.empty() && runs.back().tick == tick && runs.back().reads < ReplayMaxRunReads) ++runs.back().reads;
  else runs.push_back({tick, 1});
}

void PlaybackPump() {
  if (player.paced) CurrentBackend().Pump();  // shows the picture, takes the player's keys
}

std::string PlaybackPollKey() {
  if (player.emptiesLeft > 0) {
    --player.emptiesLeft;
    return "";
  }
  if (player.key >= player.game.keys.size()) EndOfRecording("a key was asked for after the last one recorded");
  const KeyAnswer& key = player.game.keys[player.key];
  WaitForTick(key.tick);
  ++player.key;
  StartEmpties();
  return key.code;
}

void NotePoll(const std::string& key, long double now) {
  if (!recorder.on) return;
  if (key.empty()) {
    if (recorder.emptyPolls < ReplayMaxEmptyPolls) ++recorder.emptyPolls;
    return;
  }
  recorder.game.keys.push_back({recorder.emptyPolls, key, TickOf(now)});
  recorder.emptyPolls = 0;
}

void CountTrapCheck() {
  ++recorder.checks;
  ++player.checks;
}

int PlaybackTrapsDue() {
  if (!player.on) return 0;
  int due = 0;
  const std::vector<TrapFiring>& traps = player.game.traps;
  while (player.trap < traps.size() && traps[player.trap].check <= player.checks) {
    if (traps[player.trap].check == player.checks) due |= traps[player.trap].trap;
    ++player.trap;
  }
  return due;
}

void NoteTrap(int trap) {
  if (recorder.on) recorder.game.traps.push_back({recorder.checks, static_cast<std::uint8_t>(trap)});
}

bool PlaybackTakesKey(std::string_view code) {
  if (!player.on) return false;
  if (code == KeyEscape) {
    EndPlayback();
    EndProgram();
  }
  if (code == " ") {
    Reanchor();
    player.paused = !player.paused;
  } else if (code == KeyRight || code == KeyLeft) {
    Reanchor();
    player.pace = std::clamp(code == KeyRight ? player.pace * 2 : player.pace / 2, 1.0L, 8.0L);
  }
  return true;
}

bool PlaybackScoreRead(std::string& bytes) {
  if (!player.on) return false;
  if (player.read >= player.game.scoreReads.size()) EndOfRecording("the score file was read more often than recorded");
  bytes = player.game.scoreReads[player.read++];
  return true;
}

void NoteScoreRead(std::string_view bytes) {
  if (recorder.on) recorder.game.scoreReads.emplace_back(bytes);
}

void NoteScoreWrite() {
  if (recorder.on) recorder.game.enteredTable = true;
}
