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
