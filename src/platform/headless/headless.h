// The backend without window or sound: a virtual screen, a virtual clock
// and keys from a script.
#pragma once

#include <string>
#include <vector>

#include "platform/key_script.h"
#include "platform/posix/posix_backend.h"

class HeadlessBackend final : public PosixBackend {
 public:
  // clockStart: seconds since midnight when the run begins. shotDirectory is
  // where the script's relative "shot" files go (the start directory).
  HeadlessBackend(std::vector<ScriptStep> script, long double clockStart, std::string shotDirectory);

  long double Now() override { return clockStart_ + elapsed_; }
  // The console is standard output; its keys come from the script too.
  void ConsoleWrite(std::string_view text) override;
  void ConsoleClear() override;
  void ConsolePump() override { Pump(); }
  void ConsoleIdle() override { Idle(); }
  bool OpenScreen(std::string& error) override;
  void Pump() override;
  void Idle() override { elapsed_ += 0.001L; }
  void WaitUntil(long double seconds) override;
  void QueueTone(long double, long double, long double) override {}
  // The day the run began, at the time of the virtual clock.
  std::string DateAndTime() override;
  void Shutdown() override;

  // Keep the console to itself, so that standard output holds only what the
  // run was asked for (a playback's verdicts); should the start fail, what
  // the console showed goes to standard error as the program ends.
  void QuietConsole() { quietConsole_ = true; }

 private:
  std::vector<ScriptStep> script_;
  std::size_t next_ = 0;
  long double clockStart_;
  long double elapsed_ = 0;
  long double waitUntil_ = 0;
  std::string shotDirectory_;
  bool quietConsole_ = false;
  long long startedAt_;  // seconds since the epoch
};
