/*
 * Runs the built program as a child process and reports its exit status, both output streams and
 * peak memory; it also reads a folder's contents for comparison and makes the standard two-game
 * recording. The streams go to files named after the run's folder but lying beside it, so a
 * comparison of the folder before and after a run does not see them.
 */
#include "replay_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/headless_run.h"

namespace fs = std::filesystem;

Outcome RunProgram(const std::string& directory, const std::vector<std::string>& args) {
  const std::string out = directory + ".out", err = directory + ".err";
  // Made before the fork: the child may not allocate.
  std::vector<char*> argv = {const_cast<char*>(STAKBLOK_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // 126 and 127 stand apart from the 0, 1 and 2 the tests expect, so a child that never became
    // the program cannot pass for it.
    if (chdir(directory.c_str()) != 0) _exit(126);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  // wait4 gives the usage of this child alone, not a maximum over earlier ones.
  wait4(pid, &status, 0, &usage);
  Outcome outcome;
  // A run ended by a signal has no exit status; -1 lies outside 0 to 255.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFileBytes(out);
  outcome.err = ReadFileBytes(err);
  outcome.peakKilobytes = usage.ru_maxrss;
  fs::remove(out);
  fs::remove(err);
  return outcome;
}

std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  // Only regular files are opened. Reading a FIFO could block, so it gets the same mark as a
  // folder.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    files[entry.path().string()] = entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : "(folder)";
  return files;
}

const char* const TwoGames =
    "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1\n"
    "Left Left Up Down wait 1 Right Right Right Down wait 1 F2 Up Up Down wait 1 F1 wait 1 Esc wait 1 Left Down\n"
    "wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down\n"
    "wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down\n"
    "wait 1 Enter wait 1 Enter wait 1 \"ABC\" Enter wait 2\n"
    "Enter wait 1 Down Enter Down Enter Enter wait 1 Left Up wait 0.7 Right Down wait 1.3 Left\n";

RunResult RecordTwoGames() {
  RunOptions options;
  options.keys = TwoGames;
  options.args = {"--record", "game.sbr"};
  return RunHeadless(options);
}
