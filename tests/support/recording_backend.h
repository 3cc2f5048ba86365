// A backend for in-process tests that passes everything on to the headless
// backend StartInProcess installed, and lets a test watch the tones as they
// are queued and the screen at every empty poll.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "support/forwarding_backend.h"

struct RecordedTone {
  long double frequency = 0;
  long double start = 0;    // backend time
  long double seconds = 0;
};

class RecordingBackend final : public ForwardingBackend {
 public:
  std::vector<RecordedTone> tones;
  std::function<void(const RecordedTone&)> onTone;  // after a tone is queued
  std::function<void()> onIdle;                      // a poll found no key
  std::function<void()> onPump;                      // the queue is empty; before the script types

  void Pump() override {
    if (onPump) onPump();
    inner_.Pump();
  }
  void ConsolePump() override {
    if (onPump) onPump();
    inner_.ConsolePump();
  }
  void Idle() override {
    if (onIdle) onIdle();
    inner_.Idle();
  }
  void ConsoleIdle() override {
    if (onIdle) onIdle();
    inner_.ConsoleIdle();
  }
  void QueueTone(long double frequency, long double start, long double seconds) override {
    tones.push_back({frequency, start, seconds});
    inner_.QueueTone(frequency, start, seconds);
    if (onTone) onTone(tones.back());
  }
};

// A key script that runs out ends the process with status 0, which a test
// runner would take for a pass. Tests that do not expect the program to end
// call this once; a death test that expects the end sets AllowProgramEnd().
inline bool& ProgramEndAllowed() {
  static bool allowed = false;
  return allowed;
}
inline void AllowProgramEnd() { ProgramEndAllowed() = true; }
inline void GuardAgainstProgramEnd() {
  static bool added = false;
  if (added) return;
  added = true;
  AddExitHook([] {
    if (ProgramEndAllowed()) return;
    std::fputs("the program ended inside a test that did not expect it\n", stderr);
    std::fflush(stderr);
    _exit(3);
  });
}
