#include "scores/score_place.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "scores/score_file.h"
#include "shared/data_file.h"

namespace {

constexpr const char* ScoreFileName = "STAKBLOK.HSC";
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
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

// Every missing folder of the path, private to the player.
bool MakeFolders(const std::string& directory) {
  for (std::size_t at = 1; at <= directory.size(); ++at) {
    if (at < directory.size() && directory[at] != '/') continue;
    const std::string prefix = directory.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WritableHere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The tables of the shared file, whole records only, then empty entries up
// to the last table, then a start count that makes the next start the
// player's first. Empty when there is no shared file to read.
std::string TablesOf(const std::string& shared) {
  DataFile file = OpenDataFile(shared);
  if (file.state == DataFileState::Missing) return "";
  LockFile(file.fd, false);
  constexpr std::size_t TableBytes = (StartCountRecord - 1) * ScoreRecordSize;
  std::string bytes = ReadDataBytes(file, 0, TableBytes);
  UnlockFile(file.fd);
  CloseDataFile(file);
  const std::size_t got = bytes.size();
  bytes.resize(got / ScoreRecordSize * ScoreRecordSize);
  const std::string empty = EncodeScoreRecord(EmptyScoreRecord());
  while (bytes.size() < TableBytes) bytes += empty;
  return bytes + EncodeScoreRecord({ScoreName(StartCountName), 1});
}

// The player's file, made whole under a temporary name and then linked into
// place, so that two copies starting at once never see half of it and the
// second one keeps the first one's file.
bool StartPlayerFile(const std::string& directory, const std::string& shared) {
  const std::string path = directory + ScoreFileName;
  const int existing = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (existing >= 0) {
    close(existing);
    return true;
  }
  if (errno != ENOENT) return false;
  const std::string tables = TablesOf(shared);
  if (tables.empty()) return WritableHere(path);
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, tables) && fsync(fd) == 0;
  close(fd);
  const bool linked = written && (link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  unlink(temporary.c_str());
  return linked && WritableHere(path);
}

// Whether the data in use are an installed copy's: the folder the build was
// configured to install them in (STAKBLOK_DATA_DIR), or the installed tree's
// seen from the program (STAKBLOK_DATA_FROM_PROGRAM: a moved install, or one
// into another prefix). Compared as folders, not as paths, so that links and
// the current directory (the desktop entry starts the game in its data
// folder) count too. Data beside the program are not told by their place:
// that is a portable copy's layout as well.
bool InstalledDataFolder(const std::string& dataDir) {
  struct stat inUse;
  if (stat(dataDir.empty() ? "." : dataDir.c_str(), &inUse) != 0) return false;
  const auto isInUse = [&inUse](const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && st.st_dev == inUse.st_dev && st.st_ino == inUse.st_ino;
  };
  if (isInUse(STAKBLOK_DATA_DIR)) return true;
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return false;
  std::string programDir(program, static_cast<std::size_t>(length));
  programDir.resize(programDir.find_last_of('/') + 1);
  return !isInUse(programDir) && isInUse(programDir + STAKBLOK_DATA_FROM_PROGRAM);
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
      const passwd* entry = getpwuid(getuid());
      if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') home = entry->pw_dir;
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
