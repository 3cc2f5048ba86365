#include "scores/score_place.h"

#include <cerrno>

#include "platform/file_store.h"
#include "scores/score_file.h"
#include "shared/data_file.h"

namespace {

// The start count record of a new file, as the start counter writes it:
// the next start is the first.
constexpr const char* StartCountName = "StakBlok HighScore";

struct ScorePlace {
  bool chosen = false;
  std::string workingDir;  // the WorkingDir it was chosen for
  std::string directory;
};
ScorePlace place;

// Only an absolute path counts: a relative one would depend on the folder
// the game happens to be started in.
std::string AbsoluteEnv(const char* name) {
  const std::string value = Files().Environment(name);
  return !value.empty() && value[0] == '/' ? value : "";
}

// Every missing folder of the path, private to the player.
bool MakeFolders(const std::string& directory) {
  int error = 0;
  for (std::size_t at = 1; at <= directory.size(); ++at) {
    if (at < directory.size() && directory[at] != '/') continue;
    if (!Files().MakeFolder(directory.substr(0, at), true, error)) return false;
  }
  return Files().IsFolder(directory);
}

// As the file is opened for records: made (empty) when it is missing, and
// it must take writes.
bool WritableHere(const std::string& path) {
  int error = 0;
  if (Files().Write(path, "", false, error)) return true;
  return error == EEXIST && Files().MayWrite(path, error);
}

// The tables of the shared file, whole records only, then empty entries up
// to the last table, then a start count that makes the next start the
// player's first. Empty when there is no shared file to read.
std::string TablesOf(const std::string& shared) {
  constexpr std::size_t TableBytes = (StartCountRecord - 1) * ScoreRecordSize;
  std::string bytes;
  int error = 0;
  const int lock = Files().Lock(shared, false);
  const StoredRead read = Files().Read(shared, TableBytes, bytes, error);
  Files().Unlock(lock);
  if (read != StoredRead::Read) return "";
  if (bytes.size() > TableBytes) bytes.resize(TableBytes);
  bytes.resize(bytes.size() / ScoreRecordSize * ScoreRecordSize);
  const std::string empty = EncodeScoreRecord(EmptyScoreRecord());
  while (bytes.size() < TableBytes) bytes += empty;
  return bytes + EncodeScoreRecord({ScoreName(StartCountName), 1});
}

// The player's file, made whole and put in place only where none is yet,
// so that two copies starting at once never see half of it and the second
// one keeps the first one's file.
bool StartPlayerFile(const std::string& directory, const std::string& shared) {
  const std::string path = directory + ScoreFileName;
  std::string bytes;
  int error = 0;
  const StoredRead there = Files().Read(path, 0, bytes, error);
  if (there == StoredRead::Read) return Files().MayWrite(path, error);
  if (there == StoredRead::Failed) return false;
  const std::string tables = TablesOf(shared);
  if (tables.empty()) return WritableHere(path);
  if (!Files().Write(path, tables, false, error) && error != EEXIST) return false;
  return WritableHere(path);
}

// Whether the data in use are an installed copy's: the folder the build was
// configured to install them in (STAKBLOK_DATA_DIR), or the installed tree's
// seen from the program (STAKBLOK_DATA_FROM_PROGRAM: a moved install, or one
// into another prefix). Compared as folders, not as paths, so that links and
// the current directory (the desktop entry starts the game in its data
// folder) count too. Data beside the program are not told by their place:
// that is a portable copy's layout as well.
bool InstalledDataFolder(const std::string& dataDir) {
  const std::string inUse = dataDir.empty() ? "." : dataDir;
  if (Files().SameFolder(inUse, STAKBLOK_DATA_DIR)) return true;
  const std::string program = Files().ProgramFolder();
  if (program.empty()) return false;
  const std::string programDir = program + "/";
  return !Files().SameFolder(programDir, inUse) && Files().SameFolder(programDir + STAKBLOK_DATA_FROM_PROGRAM, inUse);
}

std::string ChooseDirectory(const std::string& dataDir) {
  const std::string beside = dataDir + ScoreFileName;
  // An installed copy's data folder belongs to the package or the prefix,
  // not to whoever runs the game: root, who may write there, keeps scores
  // and recordings in its own folder as every player does, and the package
  // leaves nothing behind. That folder is not even tried for writing: the
  // try creates the file.
  const bool installed = InstalledDataFolder(dataDir);
  if (!installed && WritableHere(beside)) return dataDir;
  const std::string player = PlayerScoreDirectory();
  if (player.empty() || !MakeFolders(player.substr(0, player.size() - 1)) || !StartPlayerFile(player, beside))
    // The score file's error then names the player's file that could not be
    // made; with no home folder at all (no HOME and no passwd entry, which
    // root always has) there is only the data folder to name.
    return installed && !player.empty() ? player : dataDir;
  return player;
}

}  // namespace

std::string PlayerScoreDirectory() {
  std::string base = AbsoluteEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
      const std::string entry = Files().HomeFolder();
      if (!entry.empty() && entry[0] == '/') home = entry;
    }
    if (home.empty()) return "";
    base = home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? "" : base) + "/stakblok/";
}

std::string ScoreFileDirectory() {
  if (!place.chosen || place.workingDir != WorkingDir) {
    place.chosen = true;
    place.workingDir = WorkingDir;
    place.directory = ChooseDirectory(WorkingDir);
  }
  return place.directory;
}

void ForgetScoreFilePlace() { place = ScorePlace{}; }
