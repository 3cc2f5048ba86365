/*
 * Runs programs to completion with their output caught in temporary files, then picks single facts
 * out of text or bytes: a cache entry, an image size, a desktop key, a window title. OutputOf
 * carries both the cmake install and the xdotool queries. StillRunning collects a child that has
 * ended, and Reaper's destructor relies on that to decide whether anything is left to kill.
 */
#include "install_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "support/headless_run.h"

namespace fs = std::filesystem;

bool StillRunning(pid_t pid) {
  int status = 0;
  // Zero means the child has not ended. Once it has, this call reaps it and drops its exit status,
  // so a later wait for the same pid finds nothing.
  return waitpid(pid, &status, WNOHANG) == 0;
}

std::string OutputOf(const std::vector<std::string>& argv, int& status, const std::vector<std::string>& env,
                     std::string* errors) {
  const std::string folder = MakeTempDir();
  Launch program;
  program.argv = argv;
  program.env = env;
  program.output = folder + "/out.txt";
  program.error = folder + "/err.txt";
  status = RunProgram(program, 60);
  if (errors != nullptr) *errors = ReadFileBytes(program.error);
  return ReadFileBytes(program.output);
}

std::string CMakeOfBuild() {
  std::ifstream cache(BuildDir() + "/CMakeCache.txt");
  // A cache line reads NAME:TYPE=value, so CMAKE_COMMAND:INTERNAL=/usr/bin/cmake yields
  // /usr/bin/cmake.
  for (std::string line; std::getline(cache, line);)
    if (line.rfind("CMAKE_COMMAND:", 0) == 0) return line.substr(line.find('=') + 1);
  return "cmake";
}

int InstallBuild(const std::string& destdir, const std::string& prefix, std::string& log) {
  int status = -1;
  std::string errors;
  log = OutputOf({CMakeOfBuild(), "--install", BuildDir(), "--prefix", prefix}, status, {"DESTDIR=" + destdir}, &errors);
  log += errors;
  return status;
}

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

bool PngSize(const std::string& path, int& width, int& height) {
  const std::string bytes = ReadFileBytes(path);
  // The 24 bytes are the signature (8), chunk length (4), chunk type (4), width (4) and height
  // (4); checking the size first keeps the reads at 16 and 20 in range.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return false;
  auto big = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Big-endian: 00 00 01 00 gives 256. Without the cast, a byte from 0x80 up could sign-extend
    // over the higher ones.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<int>(v);
  };
  width = big(16);
  height = big(20);
  return true;
}

std::string DesktopValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  bool inGroup = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') {
      // Any other group header ends the search, so the same key in a later group is not taken.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (inGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

Xvfb::~Xvfb() { StopXvfb(*this); }

Reaper::~Reaper() {
  // The default pid of -1 must not reach kill, where it would signal every process the user may
  // signal.
  if (pid <= 0 || !StillRunning(pid)) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> WindowsNamed(const std::string& display, const std::string& name) {
  // xdotool's own name search misses names stored as UTF-8 (the message
  // box's), so every top-level window is asked for its name.
  const std::vector<std::string> env = {"DISPLAY=" + display};
  int status = 0;
  std::istringstream ids(OutputOf({"xdotool", "search", "--maxdepth", "1", "--classname", ".*"}, status, env));
  std::vector<std::string> named;
  for (std::string id; ids >> id;) {
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string title = OutputOf({"xdotool", "getwindowname", id}, status, env);
    while (!title.empty() && title.back() == '\n') title.pop_back();
    // A window that closed since the search fails its query and is left out.
    if (status == 0 && title == name) named.push_back(id);
  }
  return named;
}
