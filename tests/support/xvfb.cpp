/*
 * Starts Xvfb in a child process, learns its display number through a pipe, and ends it again.
 * StartXvfb hands the pipe's write end to the server and reads until a newline, an end of file or
 * 20 seconds; it fills in the XvfbServer only on success. StopXvfb works from that pid, first with
 * SIGTERM, then with SIGKILL.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace {

void ToNull(int fd, int flags) {
  const int opened = open("/dev/null", flags);
  if (opened < 0) _exit(126);
  dup2(opened, fd);
  close(opened);
}

// True when the process ended within the time.
bool Reaped(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    usleep(10000);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

bool StartXvfb(XvfbServer& server, std::string& why, int width, int height, const std::vector<std::string>& options) {
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe: " + std::string(std::strerror(errno));
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), options.begin(), options.end());
  // argv points into the strings of args, so args must not change from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ToNull(STDIN_FILENO, O_RDONLY);
    ToNull(STDOUT_FILENO, O_WRONLY);
    ToNull(STDERR_FILENO, O_WRONLY);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's copy closed, the server's end is the last: if it dies, read returns 0 and
  // the loop stops without waiting for the deadline.
  close(fds[1]);
  // The server writes its display number once it is ready for clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready = {fds[0], POLLIN, 0};
    // Waking every 100 ms lets the loop check the deadline while the server is silent.
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // The number may come in pieces, so a "1" is kept until the newline shows whether it was
    // display 1 or 12.
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (pid < 0 || number.find('\n') == std::string::npos) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    why = pid < 0 ? "fork failed" : "Xvfb did not report a display";
    return false;
  }
  server.pid = pid;
  server.display = ":" + number.substr(0, number.find('\n'));
  return true;
}

void StopXvfb(XvfbServer& server) {
  if (server.pid <= 0) return;
  kill(server.pid, SIGTERM);
  if (!Reaped(server.pid, 5)) {
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
  }
  // Makes a second StopXvfb do nothing, so it can't signal a pid that was reused.
  server.pid = -1;
}
