// The one door from the game to the machine: a backend (src/platform/sdl/:
// a window with sound; src/platform/headless/: nothing at all, for tests and
// screenshots; src/platform/web/: a web page, built by emscripten into a
// program of its own). Game code never sees this header; it calls the
// operations of platform.h, which come here. A new backend implements the
// class below, calls the operations after it, and gets a branch in the
// factory of main.cpp (the web page's program, web_main.cpp, has one
// backend only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_store.h"
#include "platform/key_traps.h"
#include "platform/program.h"
#include "platform/world_link.h"

class Backend {
 public:
  virtual ~Backend() = default;

  // Seconds since midnight of the start day, continuing past 86400; the
  // clock is read from this in whole ticks.
  virtual long double Now() = 0;

  // The text console, before the graphics screen opens: show text as it
  // comes (a write after the screen has opened goes there too), and clear
  // it. The platform keeps the transcript itself (ConsoleTranscript).
  virtual void ConsoleWrite(std::string_view text) = 0;
  virtual void ConsoleClear() = 0;

  // The text phase's key queue is empty: take what has been typed on the
  // console (calling TypeKey). Without anyone to type, type Enter, so that
  // a wait for a key ends instead of hanging.
  virtual void ConsolePump() = 0;
  // A poll in the text phase found no key: let about a millisecond pass.
  virtual void ConsoleIdle() = 0;

  // Switch from the text console to the graphics screen. On failure, a
  // one-line message for stderr; the program then ends with status 1.
  virtual bool OpenScreen(std::string& error) = 0;

  // The key queue is empty: take what has been typed (calling TypeKey).
  // Page 0 (PagePixels) is shown from here and from Idle and WaitUntil.
  virtual void Pump() = 0;

  // A poll found no key: let about a millisecond pass.
  virtual void Idle() = 0;

  // Let the time pass until Now() >= seconds (a tone must end first).
  virtual void WaitUntil(long double seconds) = 0;

  // Queue a square wave from `start` for `seconds`. `start` is Now() or, when
  // a tone still sounds, the instant it ends; the platform then waits until
  // `start` before PlayTone returns. Queuing ahead lets a backend place each
  // tone at its exact sample, back to back with the one before (tone_queue.h
  // lays them out).
  virtual void QueueTone(long double frequency, long double start, long double seconds) = 0;

  // The drive of the data-directory search (run_shell.h): "CD\" goes to its
  // root (on failure, why), "DIR NAME /S /B" finds the first file called
  // `name` below the current directory.
  virtual bool GoToDriveRoot(std::string& why) = 0;
  virtual bool FindBelowCurrentDirectory(std::string_view name, std::string& path) = 0;

  // The files the game keeps, and what it asks of the host to place them
  // (file_store.h). A backend whose files do not last by themselves stores
  // them as its store's locks are given back.
  virtual FileStore& Files() = 0;
  // The local date and time of Now(), "YYYYMMDD-HHMMSS".
  virtual std::string DateAndTime() = 0;

  // The window's title (UTF-8), in place of the usual one until the program
  // ends; a window opened later opens with it. A backend without a title
  // (headless) ignores it.
  virtual void SetTitle(const std::string& /*title*/) {}

  // The high-score name entry waits for a key with `typed` characters of the
  // name so far; -1 once it has closed. A backend whose player may have no
  // keyboard (the web page) may type a name it holds; others ignore it.
  virtual void NameEntry(int /*typed*/) {}

  // The link to a world server (world_link.h); nullptr where there is none.
  virtual WorldLink* World() { return nullptr; }

  // The program is ending: close the window, restore the terminal.
  virtual void Shutdown() = 0;
};

void SetBackend(Backend* backend);
Backend& CurrentBackend();

// What a backend calls.

// A key was typed. F1 and F2 go to their trap while it is on; other keys
// join the queue unless it already holds 15.
void TypeKey(std::string_view code);

// The graphics screen: whether it is open, page 0's pixels (ScreenWidth *
// ScreenHeight colour numbers, row by row; see palette.h) and a number that
// grows whenever page 0 changes.
bool GraphicsScreenIsOpen();
const std::uint8_t* PagePixels(int page);
std::uint64_t Page0Version();

// Also for backends: EndProgram when the window is closed or the key script
// is used up, StartupFailed (program.h); RequestEnd when SIGINT or SIGTERM
// arrives, EndRequested (key_traps.h).


// What the text console has shown since it was last cleared, the graphics
// screen's failure to open included.
std::string ConsoleTranscript();
// A program started from the desktop has no terminal to show its start-up
// failure on, so the window backend repeats it in a message box: the text
// that the console showed (`transcript`), blank lines at either end left
// out. Empty when no box is wanted: no failure, or standard input or output
// is a terminal.
std::string StartupFailureBoxText(bool failed, bool inputIsTerminal, bool outputIsTerminal,
                                  std::string_view transcript);
