#include "shell/playback.h"

#include <cstdio>

#include "game/next_shape.h"
#include "game/play.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "platform/replay.h"
#include "recording/recorded_pace.h"
#include "shared/game_values.h"
#include "shared/printable.h"
#include "shared/verdict_fields.h"
#include "shell/recorded_shapes.h"
#include "shell/startup.h"
#include "shell/working_dir.h"
#include "text/font.h"
#include "text/number_text.h"

namespace {

struct PlaybackState {
  std::vector<ReplayGame> games;
  std::string name;
  std::size_t current = 0;
  std::string verdicts;  // one line for each game, said at the end
  bool refused = false;
  bool fields = false;  // the verdicts as fields, for a program to read
};
PlaybackState playback;

const ReplayGame& Current() { return playback.games[playback.current]; }

// The verdicts go out when the program ends, all together: a file refused
// half way through (a game that does not begin where the one before it
// ended) then says nothing of the games before.
void Say(const std::string& line) { playback.verdicts += line + "\n"; }
void Say(const VerdictFields& verdict) { Say(FormatVerdictFields(verdict)); }

// Says where the playback left the recording; the program's end is the
// caller's (inside the program's own end it must not be asked for again).
void SayWentAnotherWay(const std::string& what, std::int64_t tick) {
  const std::uint64_t piece = PlaybackPiece();
  EndPlayback();
  const std::string reason = "went another way at piece " + std::to_string(piece) + ", tick " +
                             std::to_string(TickDelta(tick, Current().firstTick)) + ": " + what;
  if (playback.fields) Say(VerdictFields{VerdictOutcome::WentAnotherWay, 0, "", 0, "", 0, false, reason});
  else Say(Printable(playback.name) + ": " + reason);
  SetExitStatus(1);
}

[[noreturn]] void WentAnotherWay(const std::string& what, std::int64_t tick) {
  SayWentAnotherWay(what, tick);
  EndProgram();
}

// A shape number as the game shows it, without the blank of its sign.
std::string ShapeNumberText(float shape) {
  std::string text = NumberText(shape);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

// The recorded game's summary against the one played back: false, said,
// when they differ. `toEnd`: the game ended as games end, its well full and
// its final score shown, and went back to the menu; not cut off by the
// program's end.
bool Verified(bool toEnd) {
  const ReplayGame& game = Current();
  if (GameOptions.Structure != game.structure || GameOptions.SpeedName != game.speedName ||
      GameOptions.RandomSquares != game.randomSquares || Game.Score != game.total) {
    SayWentAnotherWay("recorded structure " + std::to_string(game.structure) + ", speed " + Printable(game.speedName) +
                          ", random squares " + std::to_string(game.randomSquares) + ", total " +
                          std::to_string(game.total) + "; played back " + std::to_string(GameOptions.Structure) +
                          ", " + Printable(GameOptions.SpeedName) + ", " + std::to_string(GameOptions.RandomSquares) +
                          ", " + std::to_string(Game.Score),
                      PlaybackTick());
    return false;
  }
  EndPlayback();
  // A game whose pieces were all one shape is not a normal game: the
  // verdict says so.
  const float forced = CommandLineShape();
  if (playback.fields) {
    Say(VerdictFields{VerdictOutcome::Verified, game.structure, Printable(game.speedName), game.randomSquares,
                      forced != 0 ? ShapeNumberText(forced) : "", game.total, toEnd, ""});
    return true;
  }
  Say(Printable(playback.name) + ": structure " + std::to_string(game.structure) + ", speed " +
      Printable(game.speedName) + ", random squares " + std::to_string(game.randomSquares) +
      (forced != 0 ? ", forced shape " + ShapeNumberText(forced) : "") + ", total " + std::to_string(game.total) +
      ": verified");
  return true;
}

// The game asked for more than was recorded: where the recorded program
// ended, that is the end; anywhere else the game went another way.
void OnRecordingUsedUp(const std::string& why, std::int64_t tick) {
  if (Current().end == ReplayEnd::ProgramEnded && PlaybackUsedUp()) {
    Verified(false);
    EndProgram();
  }
  WentAnotherWay(why, tick);
}

// The program's end: a game still playing is judged (the quit question
// ended it), then the verdicts go out.
void OnProgramEnd() {
  if (IsPlayingBack()) {
    if (Current().end == ReplayEnd::ProgramEnded && PlaybackUsedUp()) Verified(false);
    else SayWentAnotherWay("the program ended where the recording went on", PlaybackTick());
  }
  if (!playback.refused) std::fputs(playback.verdicts.c_str(), stdout);
  std::fflush(stdout);
}

// A game must begin with the shapes the game before it in the file left.
[[noreturn]] void RefuseStart(const std::string& why) {
  playback.refused = true;
  std::fprintf(stderr, "stakblok: %s: %s\n", Printable(playback.name).c_str(), why.c_str());
  if (playback.fields) {
    VerdictFields refused;
    refused.reason = why;
    std::printf("%s\n", FormatVerdictFields(refused).c_str());
  }
  SetExitStatus(2);
  EndProgram();
}

void CheckContinuity(std::size_t index) {
  if (index == 0) return;
  static Shape expected[ShapeCount + 1];
  StartingTable(playback.games[index].changedShapes, expected);
  for (int r = 1; r <= ShapeCount; ++r)
    if (CellsOf(expected[r]) != CellsOf(ShapeTable[r]))
      RefuseStart("game " + std::to_string(index + 1) + " does not begin with shape " + std::to_string(r) +
                  " as game " + std::to_string(index) + " left it");
}

}  // namespace

bool CheckStartingShapes(const std::vector<ReplayGame>& games, std::string& why) {
  ClearScreen();
  DetectWorkingDir();
  LoadShapes();
  KeepLoadedShapes();
  const std::uint32_t hash = LoadedShapesHash();
  for (std::size_t k = 0; k < games.size(); ++k) {
    const std::string game = "game " + std::to_string(k + 1);
    if (games[k].shapeHash != hash) {
      why = game + " was recorded with other shapes than " + Printable(WorkingDir) + "STAKBLOK.SHP";
      return false;
    }
    const std::string fault = ChangedShapesFault(games[k]);
    if (!fault.empty()) {
      why = game + ": " + fault;
      return false;
    }
  }
  return true;
}

bool ReadRecordingToPlay(std::string_view bytes, std::vector<ReplayGame>& games, std::string& why) {
  if (!ParseReplay(bytes, games, why)) return false;
  for (std::size_t k = 0; k < games.size(); ++k) {
    std::string fault;
    if (!CheckRecordedPace(games[k], fault)) {
      why = "game " + std::to_string(k + 1) + ": " + fault;
      games.clear();
      return false;
    }
  }
  if (CheckStartingShapes(games, why)) return true;
  games.clear();
  return false;
}

void PlayBack(std::vector<ReplayGame>&& games, const std::string& name, bool paced, bool fields) {
  playback.games = std::move(games);
  playback.name = name;
  playback.fields = fields;
  SetPlaybackTitle(name);
  AddExitHook(OnProgramEnd);
  SetUpKeyTraps();
  LoadFont();
  OpenGraphicsScreen();
  for (playback.current = 0; playback.current < playback.games.size(); ++playback.current) {
    const ReplayGame& game = Current();
    CheckContinuity(playback.current);
    ClearScreen();
    StartingTable(game.changedShapes, ShapeTable);
    SetRandomState(game.randomState);
    SoundOn = game.soundOn;
    SetCommandTail(game.commandTail);
    Game.GameOver = 0;
    BeginPlayback(game, paced, OnRecordingUsedUp);
    PlayGame();
    if (game.end != ReplayEnd::BackToMenu || !PlaybackUsedUp())
      WentAnotherWay("the game was over where the recording went on", PlaybackTick());
    // PlayGame returns once the well is full and the final score shown.
    if (!Verified(Game.GameOver != 0)) EndProgram();
  }
  EndProgram();
}

void ResetPlaybackForTest() { playback = PlaybackState{}; }
