/*
 * Runs the game in a browser tab by turning its calls for time, keys, picture, sound and files
 * into calls to the page's scripts. Pump takes the page's key events and the held key's due
 * repeats, queues them as key codes and presents page 0 if its version changed; Idle and WaitUntil
 * then hand the thread back to the browser through Sleep. Times inside the backend are seconds
 * since the midnight before the page started, and are converted where they cross to or from the
 * page. The store calls suspend the program until the page's promise settles, so to the game they
 * look like ordinary blocking file calls.
 */
#include "platform/web/backend.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <ctime>

#include "platform/clock.h"
#include "platform/idle_pace.h"
#include "platform/date_stamp.h"
#include "platform/key_codes.h"
#include "platform/palette.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/tone_log.h"
#include "platform/web/store_key.h"

// The page's half (its scripts, which keep their state on Module.stakblok).
EM_JS(double, WebSecondsSinceMidnight, (), {
  const now = new Date();
  return (now - new Date(now.getFullYear(), now.getMonth(), now.getDate())) / 1000;
});
// One event per line in the form ParseWebKeyEvents reads. The memory is the program's to free, and
// null counts as no events.
EM_JS(char*, WebTakeKeyEvents, (), { return Module.stakblok.takeKeyEvents(); });
EM_JS(void, WebShowScreen, (), { Module.stakblok.showScreen(); });
EM_JS(void, WebConsoleWrite, (const char* text, int length), {
  Module.stakblok.consoleWrite(UTF8ToString(text, length));
});
EM_JS(void, WebConsoleClear, (), { Module.stakblok.consoleClear(); });
EM_JS(void, WebPresent, (const void* rgba), { Module.stakblok.present(rgba); });
EM_JS(void, WebTone, (double frequency, double start, double seconds, double now, const char* logLine), {
  Module.stakblok.tone(frequency, start, seconds, now, UTF8ToString(logLine));
});
EM_JS(void, WebEnded, (int failed), { Module.stakblok.ended(failed !== 0); });
EM_JS(void, WebSetTitle, (const char* title), { Module.stakblok.setTitle(UTF8ToString(title)); });
EM_JS(void, WebNameEntry, (int typed), { Module.stakblok.nameEntry(typed); });
// The page's store of files, by key (store.js). Its answers, errno values
// here.
enum : int { StoreDone = 0, StoreMissing = 1, StoreExists = 2, StoreFolder = 3, StoreFailed = 4 };
// At most `limit` + 1 bytes of the file, in memory the program frees, their
// count at *length.
EM_ASYNC_JS(int, WebStoreRead, (const char* key, int limit, char** bytes, int* length), {
  return await Module.stakblok.readFile(UTF8ToString(key), limit, bytes, length);
});
// slice copies the bytes before the wait begins. A view of the program's memory would be detached
// if that memory grew while the store was still at work.
EM_ASYNC_JS(int, WebStoreWrite, (const char* key, const char* bytes, int length, int replace), {
  return await Module.stakblok.writeFile(UTF8ToString(key), HEAPU8.slice(bytes, bytes + length), replace !== 0);
});
EM_ASYNC_JS(int, WebStoreMayWrite, (const char* key), {
  return await Module.stakblok.mayWriteFile(UTF8ToString(key));
});
// The names of the folder's files, each followed by "/" (which no name
// holds), in memory the program frees; null when it is no folder.
EM_ASYNC_JS(char*, WebStoreList, (const char* key), { return await Module.stakblok.listFolder(UTF8ToString(key)); });
EM_ASYNC_JS(int, WebStoreRemove, (const char* key), { return await Module.stakblok.removeFile(UTF8ToString(key)); });
EM_ASYNC_JS(int, WebStoreMakeFolder, (const char* key), {
  return await Module.stakblok.makeFolder(UTF8ToString(key));
});
EM_ASYNC_JS(int, WebStoreIsFolder, (const char* key), {
  return await Module.stakblok.isFolder(UTF8ToString(key)) ? 1 : 0;
});
EM_ASYNC_JS(int, WebLock, (const char* key, int exclusive), {
  return await Module.stakblok.lock(UTF8ToString(key), exclusive !== 0);
});
EM_JS(void, WebUnlock, (int handle), { Module.stakblok.unlock(handle); });
EM_ASYNC_JS(void, WebSleep, (double milliseconds, int precise, int keysAlone), {
  await Module.stakblok.sleep(milliseconds, precise !== 0, keysAlone !== 0);
});

namespace {
// Past the tick by more than a browser timer's rounding, so one wake finds it.
constexpr long double TickMarginSeconds = 0.0015L;
// Bounds the wait when no key is held, since the next repeat is then infinitely far off.
constexpr long double LongestSleepSeconds = 1.0L;
}  // namespace

// The members are initialised in the order the class declares them, and runStart_ depends on it:
// Clock() needs dayStart_ and pageStartMilliseconds_ to be set already.
WebBackend::WebBackend()
    : dayStart_(WebSecondsSinceMidnight()),
      pageStartMilliseconds_(emscripten_get_now()),
      runStart_(Clock()),
      startedAt_(static_cast<long long>(std::time(nullptr))) {}

std::string WebBackend::DateAndTime() { return PosixDateAndTime(startedAt_, Clock()); }

// Only the time elapsed since the start is added, so the clock neither follows a change of the
// system's time nor returns to 0 at midnight: a page started at 86390 s reads 86410 twenty seconds
// later.
long double WebBackend::Clock() const {
  return dayStart_ + static_cast<long double>(emscripten_get_now() - pageStartMilliseconds_) / 1000.0L;
}

// Counts the program's own reads for Idle, which sleeps longer when there are none. The backend
// must read Clock() instead, or its reads would pass for the program's.
long double WebBackend::Now() {
  ++clockReads_;
  return Clock();
}

// The length goes along because a string_view need not end in a zero byte.
void WebBackend::ConsoleWrite(std::string_view text) {
  if (!quietConsole_) WebConsoleWrite(text.data(), static_cast<int>(text.size()));
}

void WebBackend::ConsoleClear() {
  if (!quietConsole_) WebConsoleClear();
}

void WebBackend::ConsolePump() {
  // Nobody sees a quiet console's wait for a key.
  if (quietConsole_) TypeKey(KeyEnter);
  else Pump();
}

// Until this has run, PresentIfChanged does nothing; whatever is on page 0 by then is shown at the
// next call.
bool WebBackend::OpenScreen(std::string&) {
  WebShowScreen();
  screenOpen_ = true;
  return true;
}

// The count tells Idle's poll counting that a key has arrived since the last poll.
void WebBackend::Type(const std::string& code) {
  TypeKey(code);
  ++typed_;
}

// Events come before repeats, so a release in this batch ends the held key's repeat before the due
// ones are worked out. An event keeps the time it happened, not the time it is collected: with
// dayStart_ 36000 and a page start of 200 ms, a press at 1700 ms becomes 36001.5, and the repeat
// delay runs from there.
void WebBackend::TakeKeys() {
  if (char* text = WebTakeKeyEvents(); text != nullptr) {
    // The factor 1 leaves the times in milliseconds; the loop below turns them into seconds. The
    // events hold copies of their text, so the buffer can be freed at once.
    const std::vector<WebKeyEvent> events = ParseWebKeyEvents(text, 1);
    std::free(text);
    for (WebKeyEvent event : events) {
      // From performance.now() to the game's clock.
      event.at = dayStart_ + (event.at - static_cast<long double>(pageStartMilliseconds_)) / 1000.0L;
      for (const std::string& code : TranslateWebKeyEvent(keys_, event)) Type(code);
    }
  }
  // A held key's repeats fall due with no event at all.
  for (const std::string& code : DueWebRepeats(keys_, Clock())) Type(code);
}

void WebBackend::Pump() {
  TakeKeys();
  PresentIfChanged();
}

void WebBackend::PresentIfChanged() {
  // shownVersion_ starts with all bits set, so that the first page counts as changed.
  if (!screenOpen_ || shownVersion_ == Page0Version()) return;
  shownVersion_ = Page0Version();
  // ImageData is R, G, B, A in memory order: little-endian words ABGR.
  static const std::array<std::uint32_t, 16> colours = [] {
    std::array<std::uint32_t, 16> words{};
    for (std::size_t c = 0; c < words.size(); ++c) {
      const std::uint32_t rgb = Palette[c];
      // Swaps the red and blue bytes and makes the pixel opaque: 0xAA5500 becomes 0xFF0055AA,
      // which lies in memory as AA 55 00 FF.
      words[c] = 0xFF000000u | ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
    }
    return words;
  }();
  const std::uint8_t* page = PagePixels(0);
  // The mask keeps any pixel value inside the table of 16 colours.
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) rgba_[i] = colours[page[i] & 15];
  WebPresent(rgba_);
}

long double WebBackend::NextDue() const { return NextWebRepeatAt(keys_); }

// Returns without yielding when there is nothing to wait for. The cap also makes an infinite wait
// finite: it becomes 1000 ms, and the caller looks again afterwards.
void WebBackend::Sleep(long double seconds, bool precise, bool keysAlone) {
  if (seconds <= 0) return;
  WebSleep(static_cast<double>(std::min(seconds, 1.0L) * 1000.0L), precise ? 1 : 0, keysAlone ? 1 : 0);
}

void WebBackend::Idle() {
  CountIdlePoll(idle_, Page0Version(), typed_, tones_);
  // Polls in a row between which the program did not read the clock: one read sets the count back
  // to 0. It stops at the threshold, which is all the test below needs, so it cannot overflow in a
  // long wait.
  unclockedPolls_ = clockReads_ == clockReadsAtIdle_ ? std::min(unclockedPolls_ + 1, QuietPollsBeforeLongSleep) : 0;
  clockReadsAtIdle_ = clockReads_;
  // Shown before sleeping, or a change drawn since the last Pump would stay unseen for the whole
  // sleep.
  PresentIfChanged();
  const long double now = Clock();
  // Merely waiting, it sleeps until the clock's next tick (IdleSeconds);
  // a program that does not even read the clock waits for a key (or the
  // held key's next repeat) alone. A key wakes either.
  const bool keysAlone = idle_.quietPolls >= QuietPollsBeforeLongSleep && unclockedPolls_ >= QuietPollsBeforeLongSleep;
  // With keys alone, a repeat due in 30 ms gives a 30 ms sleep, no held key gives one second, and
  // an overdue repeat still gives 1.5 ms, so the browser gets its turn.
  Sleep(keysAlone ? std::clamp(NextDue() - now, TickMarginSeconds, LongestSleepSeconds)
                  : IdleSeconds(idle_.quietPolls, now, NextDue(), TickMarginSeconds),
        false, keysAlone);
}

// Pumps on each round, so keys and repeats are still queued during the wait. With no key held,
// 0.12 s is slept as about 50, 50 and 20 ms. A repeat already due makes the sleep zero, and the
// next round types it.
void WebBackend::WaitUntil(long double seconds) {
  for (;;) {
    Pump();
    const long double now = Clock();
    if (now >= seconds) return;
    // A tone waits here for the end of the one before: on time, so that
    // the next one starts right behind it.
    Sleep(std::clamp(std::min(seconds, NextDue()) - now, 0.0L, 0.05L), true);
  }
}

void WebBackend::QueueTone(long double frequency, long double start, long double seconds) {
  ++tones_;
  // The line the desktop's --tones log writes for the same call.
  const std::string line = ToneLogLine(start - runStart_, frequency, seconds * TicksPerSecond);
  // Both times are counted from the page's start. Given together, they tell the page how far ahead
  // the tone lies, whatever clock it plays by.
  WebTone(static_cast<double>(frequency), static_cast<double>(start - dayStart_),
          static_cast<double>(seconds), static_cast<double>(Clock() - dayStart_), line.c_str());
}

namespace {

// For answers other than StoreDone, which callers handle first. StoreFailed and any unknown answer
// become EIO.
int ErrnoOf(int answer) {
  switch (answer) {
    case StoreMissing: return ENOENT;
    case StoreExists: return EEXIST;
    case StoreFolder: return EISDIR;
    default: return EIO;
  }
}

}  // namespace

StoredRead WebFileStore::Read(const std::string& path, std::size_t limit, std::string& bytes, int& error) {
  bytes.clear();
  char* stored = nullptr;
  int length = 0;
  // The store may hand over one byte more than the limit, which lets the caller tell a file that
  // is too long from one that just fits: 1001 bytes for a limit of 1000. INT_MAX - 1 leaves room
  // for that byte in an int.
  const int most = static_cast<int>(std::min<std::size_t>(limit, INT_MAX - 1));
  const int answer = WebStoreRead(WebStoreKey(path).c_str(), most, &stored, &length);
  if (answer != StoreDone) {
    error = ErrnoOf(answer);
    // A folder under this key also counts as Missing; only error (EISDIR) tells the two apart.
    return answer == StoreFailed ? StoredRead::Failed : StoredRead::Missing;
  }
  bytes.assign(stored, static_cast<std::size_t>(length));
  std::free(stored);
  return StoredRead::Read;
}

bool WebFileStore::Write(const std::string& path, std::string_view bytes, bool replace, int& error) {
  // The length crosses to the page as an int, so a larger size must be turned away before the
  // cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    error = EFBIG;
    return false;
  }
  const int answer =
      WebStoreWrite(WebStoreKey(path).c_str(), bytes.data(), static_cast<int>(bytes.size()), replace ? 1 : 0);
  if (answer == StoreDone) return true;
  error = ErrnoOf(answer);
  return false;
}

bool WebFileStore::MayWrite(const std::string& path, int& error) {
  const int answer = WebStoreMayWrite(WebStoreKey(path).c_str());
  if (answer == StoreDone) return true;
  error = ErrnoOf(answer);
  return false;
}

bool WebFileStore::List(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  char* listed = WebStoreList(WebStoreKey(folder).c_str());
  // Null means no such folder; an empty text is a folder without files and succeeds with no names.
  if (listed == nullptr) return false;
  const std::string_view all = listed;
  // "A.HSC/B.HSC/" gives the slash at 5, then at 11, and ends when none is found from 12 on. The
  // views point into the listed memory, so it is freed only after the names are copied.
  for (std::size_t at = 0, slash; (slash = all.find('/', at)) != std::string_view::npos; at = slash + 1)
    names.emplace_back(all.substr(at, slash - at));
  std::free(listed);
  return true;
}

bool WebFileStore::Remove(const std::string& path) { return WebStoreRemove(WebStoreKey(path).c_str()) == StoreDone; }

bool WebFileStore::MakeFolder(const std::string& path, bool, int& error) {
  const int answer = WebStoreMakeFolder(WebStoreKey(path).c_str());
  if (answer == StoreDone) return true;
  // Set even when the folder exists and the call succeeds, so callers must go by the result, not
  // by error.
  error = ErrnoOf(answer);
  // As mkdir: one already there is no failure.
  return answer == StoreFolder;
}

bool WebFileStore::IsFolder(const std::string& path) { return WebStoreIsFolder(WebStoreKey(path).c_str()) != 0; }

// Compares keys, so "replays" and "replays/" match. Two equal paths that are no folder give false,
// and the store is asked only when the keys agree.
bool WebFileStore::SameFolder(const std::string& a, const std::string& b) {
  return WebStoreKey(a) == WebStoreKey(b) && IsFolder(a);
}

int WebFileStore::Lock(const std::string& path, bool exclusive) {
  return WebLock(WebStoreKey(path).c_str(), exclusive ? 1 : 0);
}

void WebFileStore::Unlock(int handle) { WebUnlock(handle); }

std::string WebFileStore::Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void WebBackend::SetTitle(const std::string& title) { WebSetTitle(title.c_str()); }

void WebBackend::NameEntry(int typed) { WebNameEntry(typed); }

void WebBackend::Shutdown() {
  // Written straight to the page, because ConsoleWrite drops text while the console is quiet. The
  // transcript and the last picture go out before the page is told that the program has ended.
  if (quietConsole_ && StartupFailed()) {
    const std::string shown = ConsoleTranscript();
    WebConsoleWrite(shown.data(), static_cast<int>(shown.size()));
  }
  PresentIfChanged();
  WebEnded(StartupFailed() ? 1 : 0);
}
