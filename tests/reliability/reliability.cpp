#include "reliability.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "support/headless_run.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace reliability {

std::string Describe(const ScoreImage& image) {
  std::ostringstream out;
  for (int t = 0; t < 7; ++t) {
    out << "table " << t << ":";
    for (const Entry& entry : image.tables[t]) {
      std::string name = entry.name;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      out << " [" << name << " " << entry.score << "]";
    }
    out << "\n";
  }
  out << "count: " << image.count.score << "\n";
  return out.str();
}

bool Sorted(const Table& table) {
  for (std::size_t k = 1; k < table.size(); ++k)
    if (table[k].score > table[k - 1].score) return false;
  return true;
}

int Insert(Table& table, const std::string& name, std::int32_t total) {
  for (std::size_t p = 0; p < table.size(); ++p) {
    if (total < table[p].score) continue;
    table.insert(table.begin() + static_cast<std::ptrdiff_t>(p), E(name, total));
    table.pop_back();
    return static_cast<int>(p) + 1;
  }
  return 0;
}

namespace {
// Structure, speed and random squares start on entries 3, 2 and 1.
std::string Choose(int entry) {
  std::string keys = "Up Up Up Up Up";
  for (int k = 1; k < entry; ++k) keys += " Down";
  return keys + " Enter ";
}
}  // namespace

std::string ToPlay(int structure, int speed, int squares) {
  return "1 " + Choose(structure) + Choose(speed) + Choose(squares);
}

std::string Drops(int count) {
  std::string keys;
  for (int k = 0; k < count; ++k) keys += "Down ";
  return keys;
}

std::string DroppedGame(int structure) { return "Space " + ToPlay(structure, 2, 1) + Drops(60) + "Enter Space "; }

std::int32_t DroppedGameTotal(int structure) {
  static std::mutex lock;
  static std::map<int, std::int32_t> totals;
  const std::lock_guard<std::mutex> hold(lock);
  if (const auto known = totals.find(structure); known != totals.end()) return known->second;
  const std::string folder = DataFolder();
  const int status = RunToEnd({folder, DroppedGame(structure) + "\"Solo\" Enter", {"9"}});
  const Entry best = ImageOf(ScoreBytesIn(folder)).tables[structure][0];
  if (status != 0 || best.name != E("Solo", 0).name) return totals[structure] = INT32_MIN;
  return totals[structure] = best.score;
}

namespace {
// The support's folder list is not made for threads.
std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::string DataFolder(int nextStart) {
  std::string top;
  {
    const std::lock_guard<std::mutex> hold(FolderLock());
    top = MakeTempDir();
  }
  const std::string folder = top + "/game";
  fs::create_directory(folder);
  CopyDataFiles(folder);
  if (nextStart != 0) WriteScoreFile(folder, nextStart);
  return folder;
}

void WriteImage(const std::string& folder, const ScoreImage& image) {
  WriteFileBytes(folder + "/" + ScoreFile, ImageBytes(image));
}

std::string ScoreBytesIn(const std::string& folder) { return ReadFileBytes(folder + "/" + ScoreFile); }

Running Start(const Launch& launch) {
  // The script lies beside the folder, so that the folder holds only what
  // the game itself leaves there.
  static std::atomic<int> launches{0};
  const std::string keysFile = launch.folder + ".keys" + std::to_string(launches++);
  WriteFileBytes(keysFile, launch.keys);
  char clock[64];
  std::snprintf(clock, sizeof clock, "%.6Lf", launch.clock);
  std::vector<std::string> args = {STAKBLOK_EXE, "--headless", "--keys", keysFile, "--clock", clock};
  if (!launch.screenshot.empty()) args.insert(args.end(), {"--screenshot", launch.screenshot});
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = launch.log.empty() ? "/dev/null" : launch.log;

  Running run;
  run.keysFile = keysFile;
  run.started = std::chrono::steady_clock::now();
  run.pid = fork();
  if (run.pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(launch.folder.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0), dup2(out, 1), dup2(out, 2);
    close(in), close(out);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A machine out of processes: the tests kill their runs, and kill(-1)
  // would reach every process there is.
  if (run.pid < 0) {
    std::perror("cannot start the program");
    std::abort();
  }
  return run;
}

int Finish(const Running& run, int timeoutSeconds) {
  if (run.pid <= 0) return -1;
  struct RemoveKeys {
    const std::string& path;
    ~RemoveKeys() { unlink(path.c_str()); }
  } removeKeys{run.keysFile};
  return WaitForExit(run.pid, timeoutSeconds);
}

int RunToEnd(const Launch& launch, int timeoutSeconds) { return Finish(Start(launch), timeoutSeconds); }

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) std::abort();
}

namespace {

// The state letter of /proc/PID/stat ("" when the process is gone).
std::string StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t name = stat.rfind(')');
  return name == std::string::npos || name + 2 >= stat.size() ? "" : stat.substr(name + 2, 1);
}

// Is the process, asleep in openat, opening `path`? Read from its memory
// at the address of the call's path argument: just the path and its end.
// Where its memory may not be read: "in openat" is all that is known.
enum class Opening { No, Yes, InSomeFile };
Opening OpeningOf(pid_t pid, const std::string& path) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, directory, address;
  in >> number >> directory >> address;
  if (number != std::to_string(SYS_openat) || address.empty()) return Opening::No;
  const unsigned long long at = std::strtoull(address.c_str(), nullptr, 16);
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return Opening::InSomeFile;
  std::string seen(path.size() + 1, '\xff');
  const ssize_t got = pread(mem, seen.data(), seen.size(), static_cast<off_t>(at));
  close(mem);
  return got == static_cast<ssize_t>(seen.size()) && seen == path + '\0' ? Opening::Yes : Opening::No;
}

}  // namespace

bool WaitUntilStopped(pid_t pid, const std::string& fifo, int timeoutSeconds) {
  // Asleep in the opening of the FIFO itself: a process that is only held
  // up (preempted under load) in some other opening does not count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int asleepInOpenat = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string state = StateOf(pid);
    if (state.empty() || state == "Z" || state == "X") return false;
    const Opening opening = state == "S" ? OpeningOf(pid, fifo) : Opening::No;
    if (opening == Opening::Yes) return true;
    // Without the path: asleep in openat for 20 ms on end.
    asleepInOpenat = opening == Opening::InSomeFile ? asleepInOpenat + 1 : 0;
    if (asleepInOpenat == 20) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string Release(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> files;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error) files.push_back(target.string());
  }
  return files;
}

int Workers() {
  // The cores this process may use, which may be fewer than the machine's.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores)
                                                                     : static_cast<int>(std::thread::hardware_concurrency());
  return std::max(2, usable);
}

int CountFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 && value < 10000000 ? static_cast<int>(value) : fallback;
}

}  // namespace reliability
