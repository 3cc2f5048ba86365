#include "server/claimer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

namespace {

// The first line of a small file of /proc; empty when it cannot be read.
std::string FirstLine(const std::string& path, int& error) {
  error = 0;
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (!in) {
    error = errno;
    return "";
  }
  char buffer[1024];
  const bool read = std::fgets(buffer, sizeof buffer, in) != nullptr;
  std::fclose(in);
  std::string line = read ? buffer : "";
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string BootId() {
  int error;
  return FirstLine("/proc/sys/kernel/random/boot_id", error);
}

std::string PidNamespace() {
  char link[64];
  const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "";
}

// A process's state letter and start time from /proc/PID/stat. False when
// there is no such process (`gone`) or the file cannot be read.
bool ProcessStat(long pid, char& state, std::string& start, bool& gone) {
  int error;
  const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat", error);
  gone = error == ENOENT || error == ESRCH;
  // The command's name, in parentheses, may hold spaces and parentheses:
  // the fields are counted from the last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Field 3 is the state, field 22 the start time.
  if (!(fields >> state)) return false;
  for (int i = 4; i <= 22; ++i)
    if (!(fields >> field)) return false;
  start = field;
  return true;
}

}  // namespace

std::string ThisClaimer() {
  char state = 0;
  std::string start;
  bool gone = false;
  const long pid = static_cast<long>(getpid());
  const std::string boot = BootId(), space = PidNamespace();
  // Unnamed when any part is unknown: such a claim waits for its lease.
  if (boot.empty() || space.empty() || !ProcessStat(pid, state, start, gone)) return "";
  return boot + " " + space + " " + std::to_string(pid) + " " + start;
}

bool ClaimerGone(const std::string& claimer) {
  std::istringstream parts(claimer);
  std::string boot, space, start, extra;
  long pid = 0;
  if (!(parts >> boot >> space >> pid >> start) || (parts >> extra) || pid <= 0) return false;
  // A process does not outlive its machine's start.
  const std::string thisBoot = BootId();
  if (thisBoot.empty()) return false;
  if (boot != thisBoot) return true;
  if (space != PidNamespace()) return false;
  char state = 0;
  std::string now;
  bool gone = false;
  if (!ProcessStat(pid, state, now, gone)) return gone;
  // A zombie has let go of everything; its parent has yet to hear of it.
  return state == 'Z' || state == 'X' || now != start;
}
