// The browser backend: page 0 on a canvas, keys from the page, Web Audio
// tones, the clock from performance.now(). Its JavaScript half is
// page.js; what passes between them is declared in backend.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/posix/file_store.h"
#include "platform/idle_pace.h"
#include "platform/web/keys.h"

// The files live in the page's memory (emscripten's file system); the lock
// is a Web Lock across the tabs of the site, and taking it loads the stored
// file (or folder) from the browser's storage, giving back an exclusive one
// stores it.
class WebFileStore final : public PosixFileStore {
 public:
  // A tab's files are its own until stored, and no other tab writes them
  // meanwhile: a file is made where none is without link(), which the
  // page's file system lacks.
  bool Write(const std::string& path, std::string_view bytes, bool replace, int& error) override;
  int Lock(const std::string& path, bool exclusive) override;
  void Unlock(int handle) override;
};

class WebBackend final : public Backend {
 public:
  WebBackend();

  long double Now() override;  // the program's reads of the clock
  // The console is text on the page; its keys are the page's keys.
  void ConsoleWrite(std::string_view text) override;
  void ConsoleClear() override;
  void ConsolePump() override;
  void ConsoleIdle() override { Idle(); }
  bool OpenScreen(std::string& error) override;
  void Pump() override;
  void Idle() override;
  void WaitUntil(long double seconds) override;
  void QueueTone(long double frequency, long double start, long double seconds) override;
  // The drive is the page's folder: its root is where the program already
  // is, and a data file that is not beside the page is found nowhere.
  bool GoToDriveRoot(std::string&) override { return true; }
  bool FindBelowCurrentDirectory(std::string_view, std::string&) override { return false; }
  FileStore& Files() override { return files_; }
  std::string DateAndTime() override;
  // The page's title.
  void SetTitle(const std::string& title) override;
  void Shutdown() override;

  // Keep the console off the page (the check of a recording's shapes);
  // should the start fail, what it showed is put on the page at the end.
  void QuietConsole(bool quiet) { quietConsole_ = quiet; }

 private:
  void TakeKeys();
  void Type(const std::string& code);
  void PresentIfChanged();
  // Yields to the browser for up to `seconds`; a key event ends it early.
  // A precise one ends on time, at the cost of some busy yielding.
  void Sleep(long double seconds, bool precise);
  long double NextDue() const;
  long double Clock() const;  // the backend's own reads


  long double dayStart_ = 0;       // seconds since midnight when the page started
  double pageStartMilliseconds_ = 0;  // performance.now() then
  long double runStart_ = 0;       // Now() at the start: the tone log counts from here
  WebKeyInput keys_;
  bool screenOpen_ = false;
  bool quietConsole_ = false;
  std::uint64_t shownVersion_ = ~0ULL;
  std::uint32_t rgba_[320 * 200] = {};
  // Polls that found no key with nothing else happening, as in the window.
  IdleCount idle_;
  std::uint64_t typed_ = 0, tones_ = 0;
  // Reads of the clock by the program, and the polls in a row without one.
  std::uint64_t clockReads_ = 0, clockReadsAtIdle_ = 0;
  int unclockedPolls_ = 0;
  long long startedAt_ = 0;  // seconds since the epoch
  WebFileStore files_;
};
