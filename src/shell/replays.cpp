#include "shell/replays.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/play.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "platform/backend.h"
#include "platform/file_lock.h"
#include "platform/replay.h"
#include "scores/score_place.h"
#include "shared/data_file.h"
#include "shared/game_values.h"
#include "shell/startup.h"
#include "shell/working_dir.h"
#include "text/font.h"

namespace {

constexpr std::size_t RecordingsKept = 10;

struct RecordingSettings {
  RecordInto where = RecordInto::Nothing;
  std::string file;
  std::string programVersion;
  std::string fileBytes;  // the games recorded into `file` so far
  long long startTime = 0;
  bool hookAdded = false;
};
RecordingSettings recording;

// The shapes as loaded from their file, before any game turned them.
struct LoadedShapes {
  bool taken = false;
  Shape table[ShapeCount + 1];
};
LoadedShapes loaded;

void TakeLoadedShapes() {
  if (loaded.taken) return;
  std::copy(std::begin(ShapeTable), std::end(ShapeTable), std::begin(loaded.table));
  loaded.taken = true;
}

std::string CellsOf(const Shape& shape) {
  std::string cells;
  for (int row = 1; row <= ShapeBoxSize; ++row)
    for (int column = 1; column <= ShapeBoxSize; ++column) cells += static_cast<char>(shape.ShapeCells[column][row]);
  return cells;
}

std::vector<ChangedShape> ChangedShapes() {
  std::vector<ChangedShape> changed;
  for (int r = 1; r <= ShapeCount; ++r)
    if (CellsOf(ShapeTable[r]) != CellsOf(loaded.table[r])) changed.push_back({static_cast<std::uint8_t>(r), CellsOf(ShapeTable[r])});
  return changed;
}

void RestoreShapes(const std::vector<ChangedShape>& changed) {
  std::copy(std::begin(loaded.table), std::end(loaded.table), std::begin(ShapeTable));
  for (const ChangedShape& shape : changed)
    for (std::size_t k = 0; k < shape.cells.size(); ++k)
      ShapeTable[shape.shape].ShapeCells[k % ShapeBoxSize + 1][k / ShapeBoxSize + 1] = static_cast<std::int16_t>(shape.cells[k]);
}

std::uint32_t HashOf(const Shape* table) {
  std::string bytes;
  for (int r = 1; r <= ShapeCount; ++r) {
    bytes += CellsOf(table[r]);
    const auto weight = static_cast<std::uint16_t>(table[r].ShapeWeight);
    bytes += static_cast<char>(weight & 0xFF);
    bytes += static_cast<char>(weight >> 8);
  }
  return Fnv1a(bytes);
}

struct PlaybackState {
  std::vector<ReplayGame> games;
  std::string name;
  std::size_t current = 0;
};
PlaybackState playback;

bool WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool closed = close(fd) == 0;
  const bool written = done == bytes.size() && closed;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  // A regular file only: a FIFO by a recording's name cannot hang the save.
  DataFile file = OpenDataFile(path);
  if (file.state == DataFileState::Missing) return false;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > ReplayMaxFileBytes) break;
  }
  CloseDataFile(file);
  return true;
}

void RemoveOldRecordings(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sbr") == 0) names.push_back(name);
  }
  closedir(dir);
  // Only those past the newest few can go: only they are read, to see
  // whether a game of theirs entered a table.
  for (const std::string& name : RecordingsToRemove(names, {}, RecordingsKept)) {
    std::string bytes, why;
    std::vector<ReplayGame> games;
    // A file that is not a readable recording is kept: it may be the
    // player's own.
    const bool readable = ReadWhole(folder + name, bytes) && ParseReplay(bytes, games, why);
    if (readable && std::none_of(games.begin(), games.end(), [](const ReplayGame& g) { return g.enteredTable; }))
      unlink((folder + name).c_str());
  }
}

void SaveUnderLock(const std::string& folder, const ReplayGame& game) {
  std::string bytes;
  AppendReplayGame(bytes, game);
  const std::string base = RecordingName(recording.startTime, game.structure, game.total);
  std::string path = folder + base;
  for (int n = 2; access(path.c_str(), F_OK) == 0 && n < 100; ++n)
    path = folder + base.substr(0, base.size() - 4) + "-" + std::to_string(n) + ".sbr";
  if (!WriteWhole(path, bytes)) {
    std::fprintf(stderr, "stakblok: cannot save the recording %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  RemoveOldRecordings(folder);
}

void SaveInFolder(const ReplayGame& game) {
  const std::string folder = ReplayFolder();
  mkdir(folder.c_str(), 0777);
  // Under the folder's lock, so that two copies of the game trim it one
  // after the other; a backend whose files do not last stores the folder
  // when the lock is given back.
  const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock >= 0) LockFile(lock, true);
  SaveUnderLock(folder, game);
  if (lock >= 0) {
    UnlockFile(lock);
    close(lock);
  }
}

void SaveRecording(ReplayEnd end) {
  ReplayGame game = EndRecording();
  game.end = end;
  game.structure = GameOptions.Structure;
  game.speedName = GameOptions.SpeedName;
  game.randomSquares = GameOptions.RandomSquares;
  game.total = Game.Score;
  if (recording.where == RecordInto::Folder) {
    SaveInFolder(game);
  } else if (recording.where == RecordInto::File) {
    AppendReplayGame(recording.fileBytes, game);
    if (!WriteWhole(recording.file, recording.fileBytes))
      std::fprintf(stderr, "stakblok: cannot write the recording %s: %s\n", recording.file.c_str(), std::strerror(errno));
  }
}

// The program ends during a game (the window closed, the key script used
// up, the quit question answered): what was played is kept.
void SaveAtEnd() {
  if (IsRecording()) SaveRecording(ReplayEnd::ProgramEnded);
}

// ---- Playback --------------------------------------------------------------

const ReplayGame& Current() { return playback.games[playback.current]; }

// Says where the playback left the recording; the program's end is the
// caller's (inside the program's own end it must not be asked for again).
void SayWentAnotherWay(const std::string& what, std::int64_t tick) {
  EndPlayback();
  std::printf("%s: went another way at tick %lld: %s\n", playback.name.c_str(),
              static_cast<long long>(tick - Current().firstTick), what.c_str());
  std::fflush(stdout);
  SetExitStatus(1);
}

[[noreturn]] void WentAnotherWay(const std::string& what, std::int64_t tick) {
  SayWentAnotherWay(what, tick);
  EndProgram();
}

// The recorded game's summary against the one played back: false, said,
// when they differ.
bool Verified() {
  const ReplayGame& game = Current();
  if (GameOptions.Structure != game.structure || GameOptions.SpeedName != game.speedName ||
      GameOptions.RandomSquares != game.randomSquares || Game.Score != game.total) {
    SayWentAnotherWay("recorded structure " + std::to_string(game.structure) + ", speed " + game.speedName +
                          ", random squares " + std::to_string(game.randomSquares) + ", total " +
                          std::to_string(game.total) + "; played back " + std::to_string(GameOptions.Structure) +
                          ", " + GameOptions.SpeedName + ", " + std::to_string(GameOptions.RandomSquares) + ", " +
                          std::to_string(Game.Score),
                      PlaybackTick());
    return false;
  }
  EndPlayback();
  std::printf("%s: structure %d, speed %s, random squares %d, total %d: verified\n", playback.name.c_str(),
              game.structure, game.speedName.c_str(), game.randomSquares, static_cast<int>(game.total));
  std::fflush(stdout);
  return true;
}

// The game asked for more than was recorded: where the recorded program
// ended, that is the end; anywhere else the game went another way.
void OnRecordingUsedUp(const std::string& why, std::int64_t tick) {
  if (Current().end == ReplayEnd::ProgramEnded && PlaybackUsedUp()) {
    Verified();
    EndProgram();
  }
  WentAnotherWay(why, tick);
}

// The game itself ended the program (the quit question).
void OnProgramEnd() {
  if (!IsPlayingBack()) return;
  if (Current().end == ReplayEnd::ProgramEnded && PlaybackUsedUp()) Verified();
  else SayWentAnotherWay("the program ended where the recording went on", PlaybackTick());
}

}  // namespace

void SetRecording(RecordInto where, const std::string& file, const std::string& programVersion) {
  recording.where = where;
  recording.file = file;
  recording.programVersion = programVersion;
  if (where != RecordInto::Nothing && !recording.hookAdded) {
    AddExitHook(SaveAtEnd);
    recording.hookAdded = true;
  }
}

std::string ReplayFolder() { return ScoreFileDirectory() + "replays/"; }

std::vector<std::string> RecordingsToRemove(const std::vector<std::string>& names, const std::vector<bool>& entered,
                                            std::size_t keep) {
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] > names[b]; });
  std::vector<std::string> removed;
  for (std::size_t k = keep; k < order.size(); ++k)
    if (!(order[k] < entered.size() && entered[order[k]])) removed.push_back(names[order[k]]);
  return removed;
}

std::string RecordingName(long long startTime, int structure, int total) {
  const std::time_t t = static_cast<std::time_t>(startTime);
  std::tm local = {};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string(stamp) + "-s" + std::to_string(structure) + "-" + std::to_string(total) + ".sbr";
}

void PlayRecordedGame() {
  if (recording.where == RecordInto::Nothing) {
    PlayGame();
    return;
  }
  ReplayGame start;
  start.programVersion = recording.programVersion;
  TakeLoadedShapes();
  start.shapeHash = HashOf(loaded.table);
  start.changedShapes = ChangedShapes();
  start.commandTail = CommandTail();
  start.randomState = RandomState();
  start.soundOn = SoundOn != 0 ? 1 : 0;
  recording.startTime = static_cast<long long>(std::time(nullptr));
  BeginRecording(start);
  PlayGame();
  SaveRecording(ReplayEnd::BackToMenu);
}

bool ShapesMatch(const std::vector<ReplayGame>& games, std::string& why) {
  ClearScreen();
  DetectWorkingDir();
  LoadShapes();
  TakeLoadedShapes();
  const std::uint32_t hash = HashOf(loaded.table);
  for (const ReplayGame& game : games) {
    if (game.shapeHash != hash) {
      why = "recorded with other shapes than " + WorkingDir + "STAKBLOK.SHP";
      return false;
    }
  }
  return true;
}

void PlayBack(const std::vector<ReplayGame>& games, const std::string& name, bool paced) {
  playback.games = games;
  playback.name = name;
  AddExitHook(OnProgramEnd);
  SetUpKeyTraps();
  LoadFont();
  OpenGraphicsScreen();
  for (playback.current = 0; playback.current < playback.games.size(); ++playback.current) {
    const ReplayGame& game = Current();
    ClearScreen();
    RestoreShapes(game.changedShapes);
    SetRandomState(game.randomState);
    SoundOn = game.soundOn;
    SetCommandTail(game.commandTail);
    Game.GameOver = 0;
    BeginPlayback(game, paced, OnRecordingUsedUp);
    PlayGame();
    if (game.end != ReplayEnd::BackToMenu || !PlaybackUsedUp())
      WentAnotherWay("the game was over where the recording went on", PlaybackTick());
    if (!Verified()) EndProgram();
  }
  EndProgram();
}

void ResetPlaybackForTest() { playback = PlaybackState{}; }
