#include "server/verification.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "recording/recorded_pace.h"
#include "recording/replay_file.h"
#include "shared/verdict_fields.h"

namespace {

// A file of the recording's own, readable by the child alone.
bool WriteTemp(const std::string& dir, const std::string& bytes, std::string& path) {
  std::string name = dir + "/stakblok-verify-XXXXXX";
  // mkstemp replaces the X's in place, so from here on `name` is the real path.
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  std::size_t done = 0;
  // One write may take fewer bytes than asked, so each round goes on from `done`.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && close(fd) == 0;
  if (!ok) unlink(name.c_str());
  path = name;
  return ok;
}

// Without a newline, find gives npos and the whole text comes back.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The environment the child sees: nothing of the server's but what the
// sanitizers' builds read.
std::vector<std::string> ChildEnvironment(const std::string& home) {
  std::vector<std::string> env = {"HOME=" + home, "LC_ALL=C", "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

Verdict VerdictOf(const VerdictFields& fields) {
  Verdict verdict;
  switch (fields.outcome) {
    case VerdictOutcome::Verified:
      // A game whose pieces were all one shape is no game of the tables.
      if (!fields.forcedShape.empty()) {
        verdict.kind = Verdict::Refused;
        verdict.reason = "every shape was forced";
        return verdict;
      }
      verdict.kind = Verdict::Verified;
      verdict.structure = fields.structure;
      verdict.speed = fields.speed;
      verdict.randomSquares = fields.randomSquares;
      verdict.total = fields.total;
      verdict.toEnd = fields.toEnd;
      return verdict;
    case VerdictOutcome::WentAnotherWay: verdict.kind = Verdict::WentAnotherWay; break;
    case VerdictOutcome::Refused: verdict.kind = Verdict::Refused; break;
  }
  verdict.reason = fields.reason;
  return verdict;
}

}  // namespace

VerifyStop::VerifyStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

VerifyStop::~VerifyStop() {
  if (fd_ >= 0) close(fd_);
}

// Never read: once written, the counter stays above zero and every poll
// sees it.
void VerifyStop::Fire() {
  const std::uint64_t one = 1;
  if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
  }
}

bool VerifyStop::Fired() const {
  if (fd_ < 0) return false;
  pollfd p = {fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

ReplayLimits LimitsForReplay(const VerifyLimits& limits, long double recordedSeconds) {
  const long double minutes = std::max<long double>(recordedSeconds, 0) / 60;
  const long double cpu = limits.cpuFloorSeconds + limits.cpuSecondsPerMinute * minutes;
  ReplayLimits replay;
  // Up to the next whole second; a cap of less than one still gives one,
  // the least the kernel counts.
  replay.cpuSeconds = static_cast<int>(std::max<long double>(1, std::min<long double>(std::ceil(cpu), limits.cpuSeconds)));
  replay.wallSeconds = std::max(1, std::min(limits.wallSeconds, 3 * replay.cpuSeconds + 10));
  return replay;
}

long double RecordingSeconds(const std::string& bytes) {
  std::vector<ReplayGame> games;
  std::string why;
  if (!ParseReplay(bytes, games, why)) return 0;
  long double seconds = 0;
  for (const ReplayGame& game : games) seconds += RecordedSeconds(game);
  return seconds;
}

bool GameVersion(const std::string& program, std::string& version, std::string& why) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = "cannot ask the game its version";
    return false;
  }
  const std::vector<std::string> env = ChildEnvironment("/");
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    // dup2 leaves its copies without close-on-exec, so descriptors 0 to 2 survive execve while the
    // pipe's own two ends close.
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(devNull, 2) < 0) _exit(127);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  // While the parent holds a write end, read would never report the end of the output.
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while (pid > 0 && text.size() < 4096 && ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string prefix = "stakblok ";
  // The output must be exactly one line with something after the prefix. "stakblok 1.1\n" has 13
  // characters and its only newline at 12; 13 - 9 - 1 leaves the 3 characters "1.1".
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.rfind(prefix, 0) != 0 ||
      text.find('\n') != text.size() - 1 || text.size() == prefix.size() + 1) {
    why = program + " --version does not say a version of StakBlok";
    return false;
  }
  version = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  return true;
}

Verdict VerifyRecording(const VerifySetup& setup, const std::string& bytes) {
  Verdict verdict;
  if (setup.stop && setup.stop->Fired()) {
    verdict.reason = "the server is stopping";
    return verdict;
  }
  const ReplayLimits limits = LimitsForReplay(setup.limits, RecordingSeconds(bytes));
  std::string file;
  if (!WriteTemp(setup.tempDir, bytes, file)) {
    verdict.reason = "cannot write the recording for verification: " + std::string(std::strerror(errno));
    return verdict;
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    unlink(file.c_str());
    verdict.reason = "cannot start the verification";
    return verdict;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    unlink(file.c_str());
    verdict.reason = "cannot start the verification";
    return verdict;
  }
  // Everything the child needs is made before fork: between fork and exec
  // of a process with threads, only calls that allocate nothing are safe.
  const std::vector<std::string> args = {setup.program, "--verify", file, "--verdict-fields"};
  const std::vector<std::string> env = ChildEnvironment(setup.tempDir);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const rlimit cpu = {static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(limits.cpuSeconds + 1)};
  const rlimit memory = {static_cast<rlim_t>(setup.limits.memoryBytes), static_cast<rlim_t>(setup.limits.memoryBytes)};
  const rlimit noCore = {0, 0};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t server = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: its own process group (so that the parent's kill takes
    // whatever it starts), its limits, the data folder, then the game.
    setpgid(0, 0);
    // A server killed outright takes its game along, rather than leave it
    // to run to its CPU limit; and one killed before this was set has
    // already left.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != server) _exit(125);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    setrlimit(RLIMIT_CPU, &cpu);
    if (memory.rlim_cur != 0) setrlimit(RLIMIT_AS, &memory);
    setrlimit(RLIMIT_CORE, &noCore);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    // No socket or file of the server goes along.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    if (chdir(setup.dataDir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Its group made here too, so that a kill right after fork, before the
  // child has made it, still reaches it.
  if (pid > 0) setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    unlink(file.c_str());
    verdict.reason = "cannot start the verification";
    return verdict;
  }

  // Read both pipes until the child closes them or its time is up; the
  // game says little, so what it says is kept only up to a bound.
  constexpr std::size_t MaxOutput = 64 * 1024;
  std::string stdoutText, stderrText;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wallSeconds);
  bool timedOut = false, stopped = false;
  // The third is the stop, polled with the pipes (-1, ignored, when there is none).
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {setup.stop ? setup.stop->fd() : -1, POLLIN, 0}};
  std::string* texts[2] = {&stdoutText, &stderrText};
  int openPipes = 2;
  while (openPipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    const int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[2].revents != 0) {
      stopped = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (texts[i]->size() < MaxOutput) texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) close(fds[i].fd);
  if (timedOut || stopped) kill(-pid, SIGKILL);
  int status = 0;
  rusage used{};
  while (wait4(pid, &status, 0, &used) < 0 && errno == EINTR) {
  }
  unlink(file.c_str());

  // Not the file's fault: its game is left for the next verifier.
  if (stopped) {
    verdict.reason = "the server is stopping";
    return verdict;
  }

  // A game replays well within the limits its length gives: a recording
  // that reaches its CPU limit is refused, as the file's fault. A replay
  // is all computing, so one that runs out of wall-clock time short of
  // that limit was held up by a machine too busy to run it: ours, and the
  // game waits for another try.
  if (timedOut) {
    const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    if (cpu >= limits.cpuSeconds) {
      verdict.kind = Verdict::Refused;
      verdict.reason = "the replay took more than " + std::to_string(limits.cpuSeconds) + " s of CPU time";
    } else {
      char text[160];
      std::snprintf(text, sizeof text, "the replay had %d s of wall-clock time but only %.1f s of CPU: the machine is too busy",
                    limits.wallSeconds, cpu);
      verdict.reason = text;
    }
    return verdict;
  }
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
    verdict.kind = Verdict::Refused;
    verdict.reason = "the replay took more than " + std::to_string(limits.cpuSeconds) + " s of CPU time";
    return verdict;
  }
  if (WIFSIGNALED(status)) {
    verdict.reason = "the verification stopped with signal " + std::to_string(WTERMSIG(status));
    return verdict;
  }
  // The game's own three endings, each with exactly one line of fields on
  // standard output: 0 verified, 1 went another way, 2 refused.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string line = FirstLine(stdoutText);
  VerdictFields fields;
  std::string why;
  if (code >= 0 && code <= 2 && stdoutText.size() == line.size() + 1 && ParseVerdictFields(line, fields, why) &&
      fields.outcome == (code == 0   ? VerdictOutcome::Verified
                         : code == 1 ? VerdictOutcome::WentAnotherWay
                                     : VerdictOutcome::Refused))
    return VerdictOf(fields);
  if (code == 0 || code == 1) {
    verdict.reason = "the verification said something unexpected";
    return verdict;
  }
  verdict.reason = "the verification failed (exit status " + std::to_string(code) + "): " + FirstLine(stderrText);
  return verdict;
}
