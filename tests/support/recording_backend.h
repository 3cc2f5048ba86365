// A backend for in-process tests that passes everything on to the headless
// backend StartInProcess installed, and lets a test watch the tones as they
// are queued and the screen at every empty poll.
#pragma once

#include <functional>
#include <string>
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

  // The text phase's pump and idle wait are watched as the screen's are.
  void Pump() override { WatchThen(onPump, &Backend::Pump); }
  void ConsolePump() override { WatchThen(onPump, &Backend::ConsolePump); }
  void Idle() override { WatchThen(onIdle, &Backend::Idle); }
  void ConsoleIdle() override { WatchThen(onIdle, &Backend::ConsoleIdle); }
  void QueueTone(long double frequency, long double start, long double seconds) override {
    tones.push_back({frequency, start, seconds});
    inner_.QueueTone(frequency, start, seconds);
    if (onTone) onTone(tones.back());
  }

 private:
  // The watcher first, then the step of the backend underneath.
  void WatchThen(const std::function<void()>& watcher, void (Backend::*step)()) {
    if (watcher) watcher();
    (inner_.*step)();
  }
};
