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

#include "game/next_shape.h"
#include "game/play.h"
#include "game/shapes.h"
#include "platform/platform.h"
#include "platform/backend.h"
#include "platform/file_lock.h"
#include "platform/replay.h"
#include "scores/score_place.h"
#include "shared/data_file.h"
#include "shared/game_values.h"
#include "shared/printable.h"
#include "shell/startup.h"
#include "shell/working_dir.h"
#include "text/font.h"
#include "text/number_text.h"

namespace {

constexpr std::size_t RecordingsKept = 10;

struct RecordingSettings {
  RecordInto where = RecordInto::Nothing;
  std::string file;
  std::string programVersion;
  std::string fileBytes;  // the games recorded into `file` so far
  bool fileFull = false;
  unsigned temporaries = 0;  // temporary files named so far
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

// The shape table a game begins with: the loaded one with its changed
// shapes put in.
void StartingTable(const std::vector<ChangedShape>& changed, Shape* table) {
  std::copy(std::begin(loaded.table), std::end(loaded.table), table);
  for (const ChangedShape& shape : changed)
    for (std::size_t k = 0; k < shape.cells.size() && k < ReplayShapeCells; ++k)
      table[shape.shape].ShapeCells[k % ShapeBoxSize + 1][k / ShapeBoxSize + 1] = static_cast<std::int16_t>(shape.cells[k]);
}

// A quarter turn of a shape's cells, as turning a piece makes it.
Shape Turned(const Shape& shape) {
  Shape turned = shape;
  for (int a = 1; a <= ShapeBoxSize; ++a)
    for (int b = 1; b <= ShapeBoxSize; ++b) turned.ShapeCells[a][b] = shape.ShapeCells[ShapeBoxSize + 1 - b][a];
  return turned;
}

// Why a game's changed shapes cannot have come from turning the loaded
// ones (turning is all that changes a shape), or "" when they can.
std::string ChangedShapesFault(const ReplayGame& game) {
  bool seen[ShapeCount + 1] = {};
  for (const ChangedShape& changed : game.changedShapes) {
    const int r = changed.shape;
    if (r < 1 || r > ShapeCount) return "shape " + std::to_string(r) + " does not exist";
    if (seen[r]) return "shape " + std::to_string(r) + " is changed twice";
    seen[r] = true;
    Shape turned = loaded.table[r];
    bool isTurn = false;
    for (int turns = 1; turns <= 3 && !isTurn; ++turns) {
      turned = Turned(turned);
      isTurn = CellsOf(turned) == changed.cells;
    }
    if (!isTurn) return "shape " + std::to_string(r) + " is no turn of that shape in the shape file";
  }
  return "";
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
  std::string verdicts;  // one line for each game, said at the end
  bool refused = false;
};
PlaybackState playback;

// The whole file under a temporary name of its own in the same folder,
// then renamed into place: a reader never sees half of it, two copies
// saving at once do not mix their bytes, and nothing planted under the
// temporary name is followed.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  // Made with O_EXCL under a name no other run takes (mkstemp would do, but
  // its file ignores the umask the player set for new files).
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temporary = path + "." + std::to_string(getpid()) + "-" + std::to_string(++recording.temporaries) + ".new";
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int error = done == bytes.size() ? 0 : errno != 0 ? errno : ENOSPC;
  const bool synced = error == 0 && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!synced || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    const int why = error != 0 ? error : errno;
    unlink(temporary.c_str());
    errno = why;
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
    std::fprintf(stderr, "stakblok: cannot save the recording %s: %s\n", Printable(path).c_str(), std::strerror(errno));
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
  // A file that could not be read back is not written.
  std::string alone;
  AppendReplayGame(alone, game);
  if (alone.size() - 14 > ReplayMaxGameBytes) {
    std::fprintf(stderr, "stakblok: the game is too long to be recorded (more than %zu MiB)\n", ReplayMaxGameBytes >> 20);
    return;
  }
  if (recording.where == RecordInto::Folder) {
    SaveInFolder(game);
  } else if (recording.where == RecordInto::File) {
    if (recording.fileBytes.size() + alone.size() - 6 > ReplayMaxFileBytes) {
      if (!recording.fileFull)
        std::fprintf(stderr, "stakblok: the recording %s is full (%zu MiB): later games are not recorded\n",
                     Printable(recording.file).c_str(), ReplayMaxFileBytes >> 20);
      recording.fileFull = true;
      return;
    }
    AppendReplayGame(recording.fileBytes, game);
    if (!WriteWhole(recording.file, recording.fileBytes))
      std::fprintf(stderr, "stakblok: cannot write the recording %s: %s\n", Printable(recording.file).c_str(),
                   std::strerror(errno));
  }
}

// The program ends during a game (the window closed, the key script used
// up, the quit question answered): what was played is kept.
void SaveAtEnd() {
  if (IsRecording()) SaveRecording(ReplayEnd::ProgramEnded);
}

// ---- Playback --------------------------------------------------------------

const ReplayGame& Current() { return playback.games[playback.current]; }

// The verdicts go out when the program ends, all together: a file refused
// half way through (a game that does not begin where the one before it
// ended) then says nothing of the games before.
void Say(const std::string& line) { playback.verdicts += line + "\n"; }

// Says where the playback left the recording; the program's end is the
// caller's (inside the program's own end it must not be asked for again).
void SayWentAnotherWay(const std::string& what, std::int64_t tick) {
  const std::uint64_t piece = PlaybackPiece();
  EndPlayback();
  Say(Printable(playback.name) + ": went another way at piece " + std::to_string(piece) + ", tick " +
      std::to_string(TickDelta(tick, Current().firstTick)) + ": " + what);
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
// when they differ.
bool Verified() {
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
    Verified();
    EndProgram();
  }
  WentAnotherWay(why, tick);
}

// The program's end: a game still playing is judged (the quit question
// ended it), then the verdicts go out.
void OnProgramEnd() {
  if (IsPlayingBack()) {
    if (Current().end == ReplayEnd::ProgramEnded && PlaybackUsedUp()) Verified();
    else SayWentAnotherWay("the program ended where the recording went on", PlaybackTick());
  }
  if (!playback.refused) std::fputs(playback.verdicts.c_str(), stdout);
  std::fflush(stdout);
}

// A game must begin with the shapes the game before it in the file left.
[[noreturn]] void RefuseStart(const std::string& why) {
  playback.refused = true;
  std::fprintf(stderr, "stakblok: %s: %s\n", Printable(playback.name).c_str(), why.c_str());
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

bool CheckStartingShapes(const std::vector<ReplayGame>& games, std::string& why) {
  ClearScreen();
  DetectWorkingDir();
  LoadShapes();
  TakeLoadedShapes();
  const std::uint32_t hash = HashOf(loaded.table);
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

void PlayBack(std::vector<ReplayGame>&& games, const std::string& name, bool paced) {
  playback.games = std::move(games);
  playback.name = name;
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
    if (!Verified()) EndProgram();
  }
  EndProgram();
}

void ResetPlaybackForTest() { playback = PlaybackState{}; }
