#include "shell/recordings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "game/play.h"
#include "platform/file_store.h"
#include "platform/platform.h"
#include "platform/replay.h"
#include "scores/score_place.h"
#include "shared/game_values.h"
#include "shared/printable.h"
#include "shell/recorded_shapes.h"
#include "shell/world_games.h"

namespace {

constexpr std::size_t RecordingsKept = 10;

struct RecordingSettings {
  RecordInto where = RecordInto::Nothing;
  std::string file;
  std::string programVersion;
  std::string fileBytes;  // the games recorded into `file` so far
  bool fileFull = false;
  std::string startedAt;  // the date and time the game began
  bool hookAdded = false;
  bool nextStateGiven = false;  // SetNextGameRandomState
  std::uint64_t nextState = 0;
};
RecordingSettings recording;

}  // namespace

void RemoveOldRecordings(const std::string& folder) {
  std::vector<std::string> names;
  if (!Files().List(folder, names)) return;
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsRecordingName(n); }),
              names.end());
  // Only those past the newest few can go: only they are read, to see
  // whether a game of theirs entered a table. Their names begin with the
  // date and time, so the newest are the greatest.
  if (names.size() <= RecordingsKept) return;
  std::sort(names.begin(), names.end(), std::greater<>());
  for (auto name = names.begin() + RecordingsKept; name != names.end(); ++name) {
    std::string bytes, why;
    int error = 0;
    std::vector<ReplayGame> games;
    // A file that is not a readable recording is kept: it may be the
    // player's own. One gone since the folder was listed is simply gone.
    const bool readable = Files().Read(folder + *name, ReplayMaxFileBytes, bytes, error) == StoredRead::Read &&
                          ParseReplay(bytes, games, why);
    if (readable && std::none_of(games.begin(), games.end(), [](const ReplayGame& g) { return g.enteredTable; }))
      Files().Remove(folder + *name);
  }
}

namespace {

// `bytes`: the game alone, as a file.
void SaveUnderLock(const std::string& folder, const ReplayGame& game, const std::string& bytes) {
  const std::string base = RecordingName(recording.startedAt, game.structure, game.total);
  std::string path = folder + base;
  int error = 0;
  // Under a name no recording has yet: two games of one second keep both.
  bool saved = Files().Write(path, bytes, false, error);
  for (int n = 2; !saved && error == EEXIST && n < 100; ++n) {
    path = folder + base.substr(0, base.size() - 4) + "-" + std::to_string(n) + ".sbr";
    saved = Files().Write(path, bytes, false, error);
  }
  if (!saved) {
    std::fprintf(stderr, "stakblok: cannot save the recording %s: %s\n", Printable(path).c_str(), std::strerror(error));
    return;
  }
  RemoveOldRecordings(folder);
}

void SaveInFolder(const ReplayGame& game, const std::string& bytes) {
  const std::string folder = ReplayFolder();
  int error = 0;
  Files().MakeFolder(folder.substr(0, folder.size() - 1), false, error);
  // Under the folder's lock, so that two copies of the game trim it one
  // after the other.
  const int lock = Files().Lock(folder, true);
  SaveUnderLock(folder, game, bytes);
  Files().Unlock(lock);
}

// The game with its summary, as a file of its own in `alone`; false when
// it is too long (said, if `say`): a file that could not be read back is
// not written.
bool Summed(ReplayGame& game, ReplayEnd end, std::string& alone, bool say) {
  game.end = end;
  game.structure = GameOptions.Structure;
  game.speedName = GameOptions.SpeedName;
  game.randomSquares = GameOptions.RandomSquares;
  game.total = Game.Score;
  alone.clear();
  AppendReplayGame(alone, game);
  const std::size_t block = alone.size() - ReplayHeaderBytes - ReplayFramingBytes;
  if (block <= ReplayMaxGameBytes) return true;
  if (say) std::fprintf(stderr, "stakblok: the game is too long to be recorded (more than %zu MiB)\n", ReplayMaxGameBytes >> 20);
  return false;
}

void SaveRecording(ReplayEnd end) {
  ReplayGame game = EndRecording();
  std::string alone;
  if (!Summed(game, end, alone, true)) return;
  // Whether or not a full --record file takes it.
  FinishWorldGame(alone, RecordingName(recording.startedAt, game.structure, game.total));
  if (recording.where == RecordInto::Folder) {
    SaveInFolder(game, alone);
  } else if (recording.where == RecordInto::File) {
    const std::string_view framed = std::string_view(alone).substr(ReplayHeaderBytes);
    if (std::max(recording.fileBytes.size(), ReplayHeaderBytes) + framed.size() > ReplayMaxFileBytes) {
      if (!recording.fileFull)
        std::fprintf(stderr, "stakblok: the recording %s is full (%zu MiB): later games are not recorded\n",
                     Printable(recording.file).c_str(), ReplayMaxFileBytes >> 20);
      recording.fileFull = true;
      return;
    }
    // The file's first game brings its header.
    if (recording.fileBytes.empty()) recording.fileBytes = alone;
    else recording.fileBytes += framed;
    int error = 0;
    if (!Files().Write(recording.file, recording.fileBytes, true, error))
      std::fprintf(stderr, "stakblok: cannot write the recording %s: %s\n", Printable(recording.file).c_str(),
                   std::strerror(error));
  }
}

// The program ends during a game (the window closed, the key script used
// up, the quit question answered): what was played is kept.
void SaveAtEnd() {
  if (IsRecording()) SaveRecording(ReplayEnd::ProgramEnded);
}

}  // namespace

bool GameInProgress(std::string& bytes, std::string& name) {
  if (!IsRecording()) return false;
  ReplayGame game = RecordingSoFar();
  // Said when the game ends, not at every copy.
  if (!Summed(game, ReplayEnd::ProgramEnded, bytes, false)) return false;
  name = RecordingName(recording.startedAt, game.structure, game.total);
  return true;
}

void SetRecording(RecordInto where, const std::string& file, const std::string& programVersion) {
  recording.where = where;
  recording.file = file;
  recording.programVersion = programVersion;
  // Also when nothing else is recorded: a game played from a world
  // server's challenge is.
  if (!recording.hookAdded) {
    AddExitHook(SaveAtEnd);
    recording.hookAdded = true;
  }
}

std::string ReplayFolder() { return ScoreFileDirectory() + ReplayFolderName; }

bool IsRecordingName(std::string_view name) {
  constexpr std::string_view Ending = ".sbr";
  return name.size() > Ending.size() && name.substr(name.size() - Ending.size()) == Ending &&
         name.find('/') == std::string_view::npos;
}

std::string RecordingName(const std::string& dateAndTime, int structure, int total) {
  return dateAndTime + "-s" + std::to_string(structure) + "-" + std::to_string(total) + ".sbr";
}

void SetNextGameRandomState(std::uint64_t state) {
  recording.nextState = state;
  recording.nextStateGiven = true;
}

void PlayRecordedGame() {
  if (recording.nextStateGiven) {
    SetRandomState(recording.nextState);
    recording.nextStateGiven = false;
  }
  const bool forTheWorld = StartWorldGame();
  if (recording.where == RecordInto::Nothing && !forTheWorld) {
    PlayGame();
    return;
  }
  ReplayGame start;
  start.programVersion = recording.programVersion;
  KeepLoadedShapes();
  start.shapeHash = LoadedShapesHash();
  start.changedShapes = ChangedSinceLoading();
  start.commandTail = CommandTail();
  start.randomState = RandomState();
  start.soundOn = SoundOn != 0 ? 1 : 0;
  recording.startedAt = DateAndTime();
  BeginRecording(start);
  PlayGame();
  SaveRecording(ReplayEnd::BackToMenu);
}
