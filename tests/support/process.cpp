/*
 * Starts child programs and collects how they ended. Arguments, environment and pointer arrays are
 * built before the fork, so the child only rearranges descriptors, session and signal mask before
 * replacing itself. The parent gets the process id and polls it until exit or deadline. A child
 * that cannot be set up ends with 126, and one whose program cannot be executed ends with 127, so
 * both look like ordinary exit statuses to the waiter.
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void RedirectTo(int fd, const std::string& path, int flags) {
  const int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
  // `_exit` skips the exit handlers and static destructors the child inherited from the test
  // process.
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  close(opened);
}

}  // namespace

ChildStart MakeChildStart(std::vector<std::string> argv, const std::vector<std::string>& changes) {
  ChildStart start;
  for (char** entry = environ; *entry != nullptr; ++entry) start.env.emplace_back(*entry);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // The "=" is part of the comparison, so changing HOME leaves a variable such as HOMEDIR alone.
    std::erase_if(start.env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    // Only a change containing "=" is longer than its name: "HOME=" (5 against 4) is added with an
    // empty value, bare "HOME" (4 against 4) stays removed.
    if (change.size() > name.size()) start.env.push_back(change);
  }
  // Looked up here, on the PATH the program gets, as execvp would in it.
  if (!argv.empty() && argv[0].find('/') == std::string::npos) {
    std::string path = "/bin:/usr/bin";
    for (const std::string& e : start.env)
      if (e.compare(0, 5, "PATH=") == 0) path = e.substr(5);
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const std::string candidate = (folder.empty() ? "." : folder) + "/" + argv[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        argv[0] = candidate;
        break;
      }
    }
  }
  start.argv = std::move(argv);
  // Pointers are taken only once the strings are final, since a later push_back or edit could move
  // the characters they point to.
  for (std::string& a : start.argv) start.argvPointers.push_back(a.data());
  start.argvPointers.push_back(nullptr);
  for (std::string& e : start.env) start.envPointers.push_back(e.data());
  start.envPointers.push_back(nullptr);
  return start;
}

void ChildStart::Exec() const {
  syscall(SYS_close_range, 3u, ~0u, 0u);
  if (!argv.empty()) execve(argvPointers[0], argvPointers.data(), envPointers.data());
  _exit(127);
}

pid_t StartProgram(const Launch& launch) {
  const ChildStart start = MakeChildStart(launch.argv, launch.env);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
  if (launch.terminal >= 0) {
    // A process must lead a session without a controlling terminal before TIOCSCTTY can give it
    // one, so setsid comes first.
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
  start.Exec();
}

int WaitForExit(pid_t pid, double timeoutSeconds) {
  // A failed fork arrives here as -1, which waitpid would take to mean any child.
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie remains.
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
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool BecomeNobody() {
  if (geteuid() != 0) return true;
  // The user id goes last: once it is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(NobodyId) == 0 && setuid(NobodyId) == 0;
}
