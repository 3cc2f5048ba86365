// What the install tests share: running programs (cmake, the installed
// game, Xvfb, xdotool) and reading what an install leaves behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/xvfb.h"

// Whether it is still running (not yet waited for).
bool StillRunning(pid_t pid);

// A program's standard output, run with `argv` (no shell); the exit status
// into `status`, its standard error into `errors` if given.
std::string OutputOf(const std::vector<std::string>& argv, int& status, const std::vector<std::string>& env = {},
                     std::string* errors = nullptr);

// The cmake that configured the build directory.
std::string CMakeOfBuild();

// Installs the build into `destdir` with this prefix (DESTDIR install); the
// exit status of cmake --install, its output into `log`.
int InstallBuild(const std::string& destdir, const std::string& prefix, std::string& log);

// Every regular file below `root`, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& root);

// Width and height from a PNG file's header; false if it is no PNG.
bool PngSize(const std::string& path, int& width, int& height);

// The value of `key` in the [Desktop Entry] group of a desktop file; empty
// when missing.
std::string DesktopValue(const std::string& entry, const std::string& key);

// A private X server for one test, stopped when it goes out of scope.
struct Xvfb : XvfbServer {
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();
};
// A 1024 x 768 screen; `options` as for the other StartXvfb.
inline bool StartXvfb(Xvfb& server, std::string& why, const std::vector<std::string>& options = {}) {
  return StartXvfb(server, why, 1024, 768, options);
}

// Kills the process, if it still runs, when it goes out of scope: a test
// that stops half-way leaves nothing behind.
struct Reaper {
  pid_t pid = -1;
  ~Reaper();
};
// The top-level windows on the display with this name.
std::vector<std::string> WindowsNamed(const std::string& display, const std::string& name);
