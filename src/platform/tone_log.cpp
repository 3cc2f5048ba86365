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
  std::fprintf(toneLog.file, "%.6Lf %.0Lf %.10Lg\n", start - toneLog.runStart, std::round(frequency), ticks);
}
