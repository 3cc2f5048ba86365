/*
 * Stands between a game and the machine. While recording, the Note functions append the machine's
 * answers to one global recorder, and EndRecording encodes them. During playback the Playback
 * functions give such answers back from one global player, which reads one key and one trap ahead.
 * A game that asks for more than was recorded, or lands a piece differently, ends in
 * EndOfRecording. In a paced playback WaitForTick holds clock readings and keys back until their
 * recorded time.
 */
#include "platform/replay.h"

#include <algorithm>
#include <optional>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/key_codes.h"
#include "platform/program.h"
#include "shared/printable.h"

namespace {

struct RecorderState {
  bool on = false;
  ReplayGame game;
  ReplayAnswers answers;
  std::uint32_t emptyPolls = 0;
  std::uint64_t checks = 0;
};
RecorderState recorder;

struct PlayerState {
  bool on = false;
  std::optional<ReplayAnswerReader> answers;  // over the game, which its caller keeps
  bool paced = false;
  PlaybackEndHandler onEnd = nullptr;
  // The clock run being given, and how many of its readings are left.
  ClockRun run;
  std::uint32_t readsLeft = 0;
  // The next key to give, after `emptiesLeft` polls that find none.
  bool haveKey = false;
  KeyAnswer key;
  std::uint32_t emptiesLeft = 0;
  bool haveTrap = false;
  TrapFiring trap;
  std::uint64_t checks = 0;
  std::uint64_t landed = 0;
  std::int64_t tick = 0;
  // Pace: recorded tick `anchorTick` was due at real time `anchorReal`.
  long double anchorReal = 0;
  long double anchorTick = 0;
  long double pace = 1;
  bool paused = false;
};
PlayerState player;
// Kept apart from the player: it lasts for all the games of the file.
std::string playbackName;

[[noreturn]] void EndOfRecording(const std::string& why) {
  PlaybackEndHandler handler = player.onEnd;
  // Cleared before the call, so that a handler or exit hook that leads back here does not call it
  // a second time.
  player.onEnd = nullptr;
  if (handler != nullptr) handler(why, player.tick);
  EndProgram();
}

// Where the recorded pace has got to now, in ticks.
long double PacePosition(long double now) {
  if (player.paused) return player.anchorTick;
  return player.anchorTick + (now - player.anchorReal) * TicksPerSecond * player.pace;
}

// Moves the anchor to the present without moving the pace position. It must run before pace or
// paused changes, since PacePosition works with the old values; otherwise time already passed
// would be counted at the new pace.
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
      // Ticks past the anchor become seconds: 100 ticks at pace 2 are due 50 / TicksPerSecond
      // seconds after anchorReal.
      const long double due =
          player.anchorReal + (static_cast<long double>(tick) - player.anchorTick) / (TicksPerSecond * player.pace);
      if (now >= due) {
        // A game held up by the machine (a long tone) goes on from here
        // instead of rushing to catch up.
        if (now - due > 0.25L) {
          // A delay of up to 0.25 s keeps the old anchor, so later ticks stay due at their
          // original times and small delays do not add up.
          player.anchorTick = static_cast<long double>(tick);
          player.anchorReal = now;
        }
        return;
      }
      // At most 0.05 s at a time: due is worked out anew each round, so a pause or a new pace set
      // meanwhile takes effect during a long wait.
      backend.WaitUntil(std::min(due, now + 0.05L));
    } else {
      backend.WaitUntil(now + 0.05L);
    }
  }
}

// The window says what it plays back: the file's name, escaped (it may
// hold any bytes), then the pace and whether it is paused.
void ShowPlaybackTitle() {
  if (!player.paced) return;
  std::string title = "StakBlok - ";
  if (!playbackName.empty()) title += Printable(playbackName) + " - ";
  title += std::to_string(static_cast<int>(player.pace)) + "x";
  if (player.paused) title += " - paused";
  CurrentBackend().SetTitle(title);
}

// Looks one key ahead, because the empty polls come before the key they are stored with. The
// reader knows the trailing empty polls only once NextKey has found no key left, so NextKey has to
// be called first.
void StartEmpties() {
  player.haveKey = player.answers->NextKey(player.key);
  player.emptiesLeft = player.haveKey ? player.key.emptyPolls : player.answers->TrailingEmptyPolls();
}

}  // namespace

void BeginRecording(const ReplayGame& start) {
  recorder = RecorderState{};
  recorder.game = start;
  recorder.game.format = ReplayFormatVersion;
  recorder.game.firstTick = TickOf(CurrentBackend().Now());
  recorder.on = true;
}

bool IsRecording() { return recorder.on; }

ReplayGame EndRecording() {
  recorder.on = false;
  recorder.answers.trailingEmptyPolls = recorder.emptyPolls;
  recorder.game.answers = EncodeAnswers(recorder.answers, recorder.game.firstTick);
  recorder.answers = ReplayAnswers{};
  return std::move(recorder.game);
}

ReplayGame RecordingSoFar() {
  ReplayAnswers answers = recorder.answers;
  answers.trailingEmptyPolls = recorder.emptyPolls;
  ReplayGame game = recorder.game;
  game.answers = EncodeAnswers(answers, game.firstTick);
  return game;
}

void BeginPlayback(const ReplayGame& game, bool paced, PlaybackEndHandler onEnd) {
  player = PlayerState{};
  player.answers.emplace(game);
  player.paced = paced;
  player.onEnd = onEnd;
  StartEmpties();
  player.haveTrap = player.answers->NextTrap(player.trap);
  player.tick = game.firstTick;
  player.anchorTick = static_cast<long double>(game.firstTick);
  player.anchorReal = CurrentBackend().Now();
  player.on = true;
  ShowPlaybackTitle();
}

bool IsPlayingBack() { return player.on; }

void SetPlaybackTitle(std::string name) {
  const std::size_t slash = name.find_last_of('/');
  // "games/a.rec" becomes "a.rec"; a name that ends in a slash is kept whole, as nothing would be
  // left of it.
  playbackName = slash == std::string::npos || slash + 1 == name.size() ? std::move(name) : name.substr(slash + 1);
}

bool PlaybackUsedUp() {
  // The reader is ahead of the game by a key, a trap and the rest of a clock run, so its own AtEnd
  // is not enough.
  return player.readsLeft == 0 && !player.haveKey && player.emptiesLeft == 0 && !player.haveTrap &&
         player.answers.has_value() && player.answers->AtEnd();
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

std::uint64_t PlaybackPiece() { return player.landed + 1; }

bool PlaybackClock(std::int64_t& tick) {
  if (!player.on) return false;
  if (player.readsLeft == 0) {
    if (!player.answers->NextClock(player.run)) EndOfRecording("the clock was read more often than recorded");
    // The wait below is made once for the whole run: 3 readings at tick 105 wait once and then
    // give 105 three times. NextClock refuses a run of 0 readings, so the decrement cannot wrap.
    player.readsLeft = player.run.reads;
    WaitForTick(player.run.tick);
  }
  --player.readsLeft;
  player.tick = player.run.tick;
  tick = player.run.tick;
  return true;
}

void NoteClock(std::int64_t tick) {
  if (!recorder.on) return;
  std::vector<ClockRun>& runs = recorder.answers.clock;
  // A full run is followed by another with the same tick, which EncodeClock writes as a step of 0.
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
  if (!player.haveKey) EndOfRecording("a key was asked for after the last one recorded");
  WaitForTick(player.key.tick);
  // Taken out first, because StartEmpties writes the next key into player.key.
  std::string code = std::move(player.key.code);
  StartEmpties();
  return code;
}

void NotePoll(const std::string& key, long double now) {
  if (!recorder.on) return;
  if (key.empty()) {
    if (recorder.emptyPolls < ReplayMaxEmptyPolls) ++recorder.emptyPolls;
    return;
  }
  recorder.answers.keys.push_back({recorder.emptyPolls, key, TickOf(now)});
  recorder.emptyPolls = 0;
}

void CountTrapCheck() {
  ++recorder.checks;
  ++player.checks;
}

int PlaybackTrapsDue() {
  if (!player.on) return 0;
  int due = 0;
  // Traps at the same check are joined: 1 and 2 give 3. One whose check has already gone by is
  // passed over without firing, so that it cannot hold up those after it.
  while (player.haveTrap && player.trap.check <= player.checks) {
    if (player.trap.check == player.checks) due |= player.trap.trap;
    player.haveTrap = player.answers->NextTrap(player.trap);
  }
  return due;
}

void NoteTrap(int trap) {
  if (recorder.on) recorder.answers.traps.push_back({recorder.checks, static_cast<std::uint8_t>(trap)});
}

bool PlaybackTakesKey(std::string_view code) {
  if (!player.on) return false;
  if (code == KeyEscape) {
    // Switches playback off before the exit hooks run, so they get no recorded answers, and drops
    // onEnd, so a playback the player stops is not reported as gone wrong.
    EndPlayback();
    EndProgram();
  }
  if (code == " ") {
    Reanchor();
    player.paused = !player.paused;
    ShowPlaybackTitle();
  } else if (code == KeyRight || code == KeyLeft) {
    Reanchor();
    player.pace = std::clamp(code == KeyRight ? player.pace * 2 : player.pace / 2, 1.0L, 8.0L);
    ShowPlaybackTitle();
  }
  return true;
}

bool PlaybackScoreRead(std::string& bytes) {
  if (!player.on) return false;
  std::string_view records;
  if (!player.answers->NextScoreRead(records)) EndOfRecording("the score file was read more often than recorded");
  bytes.assign(records);
  return true;
}

void NoteScoreRead(std::string_view bytes) {
  if (recorder.on) recorder.answers.scoreReads.emplace_back(bytes);
}

void NoteScoreWrite() {
  if (recorder.on) recorder.game.enteredTable = true;
}

void NoteLanding(std::int32_t score, std::uint32_t state) {
  if (recorder.on) recorder.answers.checkpoints.push_back({score, state});
  if (!player.on || !player.answers->HasCheckpoints()) return;
  Checkpoint recorded;
  if (!player.answers->NextCheckpoint(recorded)) EndOfRecording("a piece landed where the recording has none");
  // EndOfRecording does not return, so landed counts matching pieces only: when the third piece
  // differs, landed is 2 and PlaybackPiece still gives 3.
  if (recorded.score != score || recorded.state != state)
    EndOfRecording(recorded.score != score ? "the score after the piece is not the recorded one"
                                           : "the well after the piece is not the recorded one");
  ++player.landed;
}
