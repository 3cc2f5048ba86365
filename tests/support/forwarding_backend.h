// A backend that takes over from the current one (call after
// StartInProcess) and passes everything on to it; a test overrides what it
// watches or changes.
#pragma once

#include <string>
#include <string_view>

#include "platform/backend.h"

// Installed for exactly as long as it lives, so several of them stack: each forwards to the one
// before, and they must be destroyed in reverse order, or a destructor puts back the wrong
// backend.
class ForwardingBackend : public Backend {
 public:
  // inner_ is bound before SetBackend runs, so it names the former backend; bound afterwards, it
  // would name this object and every call would recurse.
  ForwardingBackend() : inner_(CurrentBackend()) { SetBackend(this); }
  ~ForwardingBackend() override { SetBackend(&inner_); }
  // A copy's destructor would also call SetBackend and so unhook the original while it is still in
  // use.
  ForwardingBackend(const ForwardingBackend&) = delete;
  ForwardingBackend& operator=(const ForwardingBackend&) = delete;

  long double Now() override { return inner_.Now(); }
  void ConsoleWrite(std::string_view text) override { inner_.ConsoleWrite(text); }
  void ConsoleClear() override { inner_.ConsoleClear(); }
  void ConsolePump() override { inner_.ConsolePump(); }
  void ConsoleIdle() override { inner_.ConsoleIdle(); }
  bool OpenScreen(std::string& error) override { return inner_.OpenScreen(error); }
  void Pump() override { inner_.Pump(); }
  void Idle() override { inner_.Idle(); }
  void WaitUntil(long double seconds) override { inner_.WaitUntil(seconds); }
  void QueueTone(long double frequency, long double start, long double seconds) override {
    inner_.QueueTone(frequency, start, seconds);
  }
  bool GoToDriveRoot(std::string& why) override { return inner_.GoToDriveRoot(why); }
  bool FindBelowCurrentDirectory(std::string_view name, std::string& path) override {
    return inner_.FindBelowCurrentDirectory(name, path);
  }
  FileStore& Files() override { return inner_.Files(); }
  std::string DateAndTime() override { return inner_.DateAndTime(); }
  void SetTitle(const std::string& title) override { inner_.SetTitle(title); }
  void Shutdown() override { inner_.Shutdown(); }

 protected:
  // Not owned, so it must outlive this object. Overrides reach it to pass a call on.
  Backend& inner_;
};
