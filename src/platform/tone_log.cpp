/*
 * Writes a line per tone to an optional log, with starts counted from runStart; while no file is
 * open, LogTone does nothing.
 */
#include "platform/tone_log.h"

#include <cmath>
#include <cstdio>

#include "platform/backend.h"

namespace {
struct ToneLogState {
  std::FILE* file = nullptr;
  long double runStart = 0;
};
ToneLogState toneLog;

// Clearing the pointer lets this run again, as on reopening and then at exit, without closing a
// file twice.
void CloseToneLog() {
  if (toneLog.file != nullptr) std::fclose(toneLog.file);
  toneLog.file = nullptr;
}
}  // namespace

void OpenToneLog(const std::string& path, long double runStart) {
  CloseToneLog();
  toneLog.file = std::fopen(path.c_str(), "w");
  toneLog.runStart = runStart;
  if (toneLog.file == nullptr) {
    std::perror(("stakblok: " + path).c_str());
    return;
  }
  AddExitHook(CloseToneLog);
}

void LogTone(long double start, long double frequency, long double ticks) {
  if (toneLog.file == nullptr) return;
  std::fprintf(toneLog.file, "%s\n", ToneLogLine(start - toneLog.runStart, frequency, ticks).c_str());
}

std::string ToneLogLine(long double sinceRunStart, long double frequency, long double ticks) {
  static constexpr char Format[] = "%.6Lf %.0Lf %.10Lg";
  // Halves round away from zero, so 440.5 logs as 441; %.0Lf alone would round to even, 440.
  frequency = std::round(frequency);
  // This first call only measures the text; the second fills the string.
  const int length = std::snprintf(nullptr, 0, Format, sinceRunStart, frequency, ticks);
  if (length <= 0) return "";
  std::string line(static_cast<std::size_t>(length), '\0');
  std::snprintf(line.data(), line.size() + 1, Format, sinceRunStart, frequency, ticks);
  return line;
}
