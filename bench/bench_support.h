// What the benchmark programs share.
#pragma once

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/headless_run.h"
#include "x_session.h"

// A player's folder: the data files and a score file past its first start
// (no greeting: the game opens on its welcome screen).
inline std::string DataFolder() {
  const std::string directory = MakeTempDir();
  CopyDataFiles(directory);
  WriteScoreFile(directory);
  return directory;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Ends a game started in its window and removes its folder.
inline void StopProgram(pid_t& pid, const std::string& directory) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    WaitForExit(pid, 10);
  }
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  pid = -1;
}
