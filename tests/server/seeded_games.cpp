#include "seeded_games.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/headless_run.h"

extern char** environ;

namespace {

// The welcome, the menu's item 1 and its three option screens.
#define STAKBLOK_TO_THE_WELL "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1\n"
// Some pieces moved and dropped.
#define STAKBLOK_SOME_PIECES                                                              \
  "Left Left Up Down wait 1 Right Right Right Down wait 1 Up Up Down wait 1 Left Down\n" \
  "wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1\n"
#define STAKBLOK_DOWN4 "Down wait 0.2 Down wait 0.2 Down wait 0.2 Down wait 0.2 "

}  // namespace

const char* const ShortGameKeys =
    STAKBLOK_TO_THE_WELL STAKBLOK_SOME_PIECES
    // Dropped straight down, the pieces fill the well long before these
    // run out; the rest wait for the Enter of the game's end.
    STAKBLOK_DOWN4 STAKBLOK_DOWN4 STAKBLOK_DOWN4 STAKBLOK_DOWN4 STAKBLOK_DOWN4 STAKBLOK_DOWN4 STAKBLOK_DOWN4
    STAKBLOK_DOWN4 "\n"
    "Enter wait 1 Enter wait 1 \"Ann\" Enter wait 1\n";

const char* const CutOffGameKeys = STAKBLOK_TO_THE_WELL STAKBLOK_SOME_PIECES;

const char* const QuitGameKeys = STAKBLOK_TO_THE_WELL "Left Down wait 1 Down wait 1 Esc wait 1 Y wait 1\n";

const char* const NoGameKeys = "wait 1 Enter wait 1 Enter wait 1 Esc wait 1 y wait 1\n";

std::vector<std::string> RecordSeededGames(const std::vector<std::string>& seeds, const std::string& keys,
                                           std::string& why, int jobs, int timeoutSeconds) {
  // Every folder made before the first run: a player's folder past its
  // first start, so that the script finds the welcome screen.
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    folders.push_back(MakeTempDir());
    CopyDataFiles(folders.back());
    WriteScoreFile(folders.back());
    WriteFileBytes(folders.back() + "/keys.txt", keys);
  }
  // As the headless tests run the game: no real player's folder in reach.
  std::vector<std::string> env = {"HOME=/dev/null/home"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = STAKBLOK_EXE;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  std::vector<pid_t> running;
  std::size_t next = 0, done = 0;
  bool failed = false;
  while (done < seeds.size() && !failed) {
    while (!failed && next < seeds.size() && static_cast<int>(running.size()) < jobs) {
      std::vector<std::string> args = {program, "--headless", "--keys", "keys.txt", "--record", "game.sbr", "--seed",
                                       seeds[next]};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(folders[next].c_str()) != 0) _exit(126);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
      if (pid < 0) failed = true, why = "cannot start the game";
      else running.push_back(pid), ++next;
    }
    // Only our own runs are waited for: the test may have other children.
    bool reaped = false;
    for (std::size_t i = 0; i < running.size();) {
      int status = 0;
      if (waitpid(running[i], &status, WNOHANG) == running[i]) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true, why = "a game ended badly";
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        ++done;
        reaped = true;
      } else {
        ++i;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) failed = true, why = "the games took too long";
    if (!reaped && !failed) usleep(1000);
  }
  for (const pid_t pid : running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (failed) return {};
  std::vector<std::string> recordings;
  for (const std::string& folder : folders) {
    recordings.push_back(ReadFileBytes(folder + "/game.sbr"));
    if (recordings.back().empty()) {
      why = folder + ": no recording";
      return {};
    }
  }
  return recordings;
}
