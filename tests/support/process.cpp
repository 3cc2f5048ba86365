/*
 * Starts a program in a forked child, waits for it against a deadline, and looks names up on the
 * PATH. StartProgram sets up folder, descriptors, signal mask and environment in the child, then
 * execs. A folder or file that cannot be opened ends the child with 126, a failed exec with 127,
 * and WaitForExit returns these like the program's own status.
 */
#include "support/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void RedirectTo(int fd, const std::string& path, int flags) {
  const int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
  // dup2 clears close-on-exec on the copy, so the program keeps fd while the descriptor opened
  // here goes away.
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  close(opened);
}

}  // namespace

void ApplyEnvironment(const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) unsetenv(change.c_str());
    else setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
  }
}

pid_t StartProgram(const Launch& launch) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
  if (launch.terminal >= 0) {
    // Only a session leader without a controlling terminal can take one, so setsid comes before
    // TIOCSCTTY.
    setsid();
    ioctl(launch.terminal, TIOCSCTTY, 0);
    dup2(launch.terminal, STDIN_FILENO);
    dup2(launch.terminal, STDOUT_FILENO);
    if (launch.terminal > STDERR_FILENO) close(launch.terminal);
  } else {
    RedirectTo(STDIN_FILENO, launch.input, O_RDONLY);
    RedirectTo(STDOUT_FILENO, launch.output, O_WRONLY | O_CREAT | O_TRUNC);
  }
  RedirectTo(STDERR_FILENO, launch.error, O_WRONLY | O_CREAT | O_TRUNC);
  // A test runner may have signals blocked or ignored; the program starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Before execvp, so a PATH set in env also decides where the program is found.
  ApplyEnvironment(launch.env);
  std::vector<char*> args;
  for (const std::string& a : launch.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // _exit, so the child neither runs the test process's exit handlers nor flushes its copied
  // buffers.
  _exit(127);
}

int WaitForExit(pid_t pid, double timeoutSeconds) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const Launch& launch, double timeoutSeconds) {
  return WaitForExit(StartProgram(launch), timeoutSeconds);
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/bin:/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH element means the current folder.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool BecomeNobody() {
  if (geteuid() != 0) return true;
  // Groups and gid go first: after setuid the process has lost the right to change them.
  return setgroups(0, nullptr) == 0 && setgid(NobodyId) == 0 && setuid(NobodyId) == 0;
}
