// The browser backend: page 0 on a canvas, keys from the page, Web Audio
// tones, the clock from performance.now(). Its JavaScript half is
// the page's scripts; what passes between them is declared in backend.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/file_store.h"
#include "platform/idle_pace.h"
#include "platform/web/keys.h"
#include "platform/web/world_link.h"

// The files are kept in the browser's storage for the site (IndexedDB,
// store.js), each under its path's key (store_key.h): a write is stored when
// it is made, a read reads what is stored now, whichever tab wrote it. A
// folder is one that holds files, or one this tab made. The lock is a Web
// Lock of the key across the tabs of the site, and only a lock. Should the
// browser refuse storage, or a store fail, the tab keeps its files in its
// own memory from then on, and the page says so once.
class WebFileStore final : public FileStore {
 public:
  StoredRead Read(const std::string& path, std::size_t limit, std::string& bytes, int& error) override;
  bool Write(const std::string& path, std::string_view bytes, bool replace, int& error) override;
  bool MayWrite(const std::string& path, int& error) override;
  bool List(const std::string& folder, std::vector<std::string>& names) override;
  bool Remove(const std::string& path) override;
  // Nothing is private to the player in the browser: `privateToPlayer` is
  // moot.
  bool MakeFolder(const std::string& path, bool privateToPlayer, int& error) override;
  bool IsFolder(const std::string& path) override;
  bool SameFolder(const std::string& a, const std::string& b) override;
  int Lock(const std::string& path, bool exclusive) override;
  void Unlock(int handle) override;
  // emscripten's environment; a page has no user database and no
  // program folder.
  std::string Environment(const char* name) override;
  std::string HomeFolder() override { return ""; }
  std::string ProgramFolder() override { return ""; }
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
  // Told to the page, which may type its name field's name (page_keys.js).
  void NameEntry(int typed) override;
  // Only on a page that the world server serves itself (WebWorldServer).
  WorldLink* World() override { return WebWorldServer().empty() ? nullptr : &world_; }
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
  // `keysAlone`: the program waits for a key and nothing else (told to the
  // page, for its tests).
  void Sleep(long double seconds, bool precise, bool keysAlone = false);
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
  WebWorldLink world_;
};
