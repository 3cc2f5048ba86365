// The two ways the platform meets the machine: a window with sound (SDL) or
// nothing at all (headless, for tests and screenshots). Game code never sees
// this; it calls the operations of platform.h.
#pragma once

#include <string>

class Backend {
 public:
  virtual ~Backend() = default;

  // Seconds since midnight of the start day, continuing past 86400; the
  // clock is read from this in whole ticks.
  virtual long double Now() = 0;

  // Switch from the text console to the graphics screen. On failure, a
  // one-line message for stderr; the program then ends with status 1.
  virtual bool OpenScreen(std::string& error) = 0;

  // The key queue is empty: take what has been typed (calling TypeKey).
  virtual void Pump() = 0;

  // A poll found no key: let about a millisecond pass.
  virtual void Idle() = 0;

  // Let the time pass until Now() >= seconds (a tone must end first).
  virtual void WaitUntil(long double seconds) = 0;

  // Queue a square wave from `start` for `seconds`. `start` is Now() or, when
  // a tone still sounds, the instant it ends; the platform then waits until
  // `start` before PlayTone returns. Queuing ahead lets a backend place each
  // tone at its exact sample, back to back with the one before.
  virtual void QueueTone(long double frequency, long double start, long double seconds) = 0;

  // The program is ending: close the window, restore the terminal.
  virtual void Shutdown() = 0;
};

void SetBackend(Backend* backend);
Backend& CurrentBackend();
