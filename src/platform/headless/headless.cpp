#include "platform/headless/headless.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/date_stamp.h"
#include "platform/posix/screenshot.h"
#include "platform/posix/terminal.h"

HeadlessBackend::HeadlessBackend(std::vector<ScriptStep> script, long double clockStart, std::string shotDirectory)
    : script_(std::move(script)),
      clockStart_(clockStart),
      shotDirectory_(std::move(shotDirectory)),
      startedAt_(static_cast<long long>(std::time(nullptr))) {}

std::string HeadlessBackend::DateAndTime() { return PosixDateAndTime(startedAt_, Now()); }

bool HeadlessBackend::OpenScreen(std::string&) { return true; }

void HeadlessBackend::ConsoleWrite(std::string_view text) {
  if (!quietConsole_) TerminalWrite(text);
}
void HeadlessBackend::ConsoleClear() {
  if (!quietConsole_) TerminalClear();
}

void HeadlessBackend::Shutdown() {
  if (quietConsole_ && StartupFailed()) std::fputs(ConsoleTranscript().c_str(), stderr);
}


void HeadlessBackend::WaitUntil(long double seconds) {
  if (Now() < seconds) elapsed_ = seconds - clockStart_;
}

void HeadlessBackend::Pump() {
  // Keys are typed just in time: one step each time the program finds the
  // queue empty, while no wait of the script is running.
  if (Now() < waitUntil_) return;
  while (next_ < script_.size()) {
    const ScriptStep& step = script_[next_++];
    switch (step.kind) {
      case ScriptStep::Kind::Shot: {
        const std::string path =
            !step.file.empty() && step.file[0] == '/' ? step.file : shotDirectory_ + "/" + step.file;
        if (!WritePagePng(path, 0)) std::fprintf(stderr, "stakblok: cannot write screenshot %s\n", path.c_str());
        continue;
      }
      case ScriptStep::Kind::Wait:
        waitUntil_ = Now() + step.seconds;
        return;
      case ScriptStep::Kind::Key:
        TypeKey(step.key);
        return;
    }
  }
  // The script is used up: the run ends as closing the window does.
  EndProgram();
}
