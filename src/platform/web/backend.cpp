#include "platform/web/backend.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "platform/idle_pace.h"
#include "platform/key_codes.h"
#include "platform/palette.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/tone_log.h"

// The page's half (page.js keeps its state on Module.stakblok).
EM_JS(double, WebSecondsSinceMidnight, (), {
  const now = new Date();
  return (now - new Date(now.getFullYear(), now.getMonth(), now.getDate())) / 1000;
});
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
// The stored file (or folder) is read again under the lock (another tab
// may have written it) and stored before an exclusive lock is given back.
EM_ASYNC_JS(int, WebLockFile, (const char* path, int exclusive), {
  return await Module.stakblok.lockFile(UTF8ToString(path), exclusive !== 0);
});
EM_ASYNC_JS(void, WebUnlockFile, (int handle), { await Module.stakblok.unlockFile(handle); });
EM_ASYNC_JS(void, WebSleep, (double milliseconds, int precise), {
  await Module.stakblok.sleep(milliseconds, precise !== 0);
});

namespace {
// Past the tick by more than a browser timer's rounding, so one wake finds it.
constexpr long double TickMarginSeconds = 0.0015L;
constexpr long double LongestSleepSeconds = 1.0L;
}  // namespace

WebBackend::WebBackend()
    : dayStart_(WebSecondsSinceMidnight()),
      pageStartMilliseconds_(emscripten_get_now()),
      runStart_(Clock()),
      startedAt_(static_cast<long long>(std::time(nullptr))) {}

std::string WebBackend::DateAndTime() { return PosixDateAndTime(startedAt_, Clock()); }

long double WebBackend::Clock() const {
  return dayStart_ + static_cast<long double>(emscripten_get_now() - pageStartMilliseconds_) / 1000.0L;
}

long double WebBackend::Now() {
  ++clockReads_;
  return Clock();
}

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

bool WebBackend::OpenScreen(std::string&) {
  WebShowScreen();
  screenOpen_ = true;
  return true;
}

void WebBackend::Type(const std::string& code) {
  TypeKey(code);
  ++typed_;
}

void WebBackend::TakeKeys() {
  char* text = WebTakeKeyEvents();
  if (text == nullptr) return;
  const std::vector<WebKeyEvent> events = ParseWebKeyEvents(text, 1);
  std::free(text);
  for (WebKeyEvent event : events) {
    // From performance.now() to the game's clock.
    event.at = dayStart_ + (event.at - static_cast<long double>(pageStartMilliseconds_)) / 1000.0L;
    for (const std::string& code : TranslateWebKeyEvent(keys_, event)) Type(code);
  }
  for (const std::string& code : DueWebRepeats(keys_, Clock())) Type(code);
}

void WebBackend::Pump() {
  TakeKeys();
  PresentIfChanged();
}

void WebBackend::PresentIfChanged() {
  if (!screenOpen_ || shownVersion_ == Page0Version()) return;
  shownVersion_ = Page0Version();
  // ImageData is R, G, B, A in memory order: little-endian words ABGR.
  static const std::array<std::uint32_t, 16> colours = [] {
    std::array<std::uint32_t, 16> words{};
    for (std::size_t c = 0; c < words.size(); ++c) {
      const std::uint32_t rgb = Palette[c];
      words[c] = 0xFF000000u | ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
    }
    return words;
  }();
  const std::uint8_t* page = PagePixels(0);
  for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) rgba_[i] = colours[page[i] & 15];
  WebPresent(rgba_);
}

long double WebBackend::NextDue() const { return NextWebRepeatAt(keys_); }

void WebBackend::Sleep(long double seconds, bool precise) {
  if (seconds <= 0) return;
  WebSleep(static_cast<double>(std::min(seconds, 1.0L) * 1000.0L), precise ? 1 : 0);
}

void WebBackend::Idle() {
  CountIdlePoll(idle_, Page0Version(), typed_, tones_);
  unclockedPolls_ = clockReads_ == clockReadsAtIdle_ ? std::min(unclockedPolls_ + 1, QuietPollsBeforeLongSleep) : 0;
  clockReadsAtIdle_ = clockReads_;
  PresentIfChanged();
  const long double now = Clock();
  // Merely waiting, it sleeps until the clock's next tick (IdleSeconds);
  // a program that does not even read the clock waits for a key (or the
  // held key's next repeat) alone. A key wakes either.
  const bool keysAlone = idle_.quietPolls >= QuietPollsBeforeLongSleep && unclockedPolls_ >= QuietPollsBeforeLongSleep;
  Sleep(keysAlone ? std::clamp(NextDue() - now, TickMarginSeconds, LongestSleepSeconds)
                  : IdleSeconds(idle_.quietPolls, now, NextDue(), TickMarginSeconds),
        false);
}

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
  WebTone(static_cast<double>(frequency), static_cast<double>(start - dayStart_),
          static_cast<double>(seconds), static_cast<double>(Clock() - dayStart_), line.c_str());
}

bool WebFileStore::Write(const std::string& path, std::string_view bytes, bool replace, int& error) {
  std::string there;
  if (!replace && Read(path, 0, there, error) != StoredRead::Missing) {
    error = EEXIST;
    return false;
  }
  return PosixFileStore::Write(path, bytes, true, error);
}

int WebFileStore::Lock(const std::string& path, bool exclusive) { return WebLockFile(path.c_str(), exclusive ? 1 : 0); }

void WebFileStore::Unlock(int handle) { WebUnlockFile(handle); }

void WebBackend::SetTitle(const std::string& title) { WebSetTitle(title.c_str()); }

void WebBackend::Shutdown() {
  if (quietConsole_ && StartupFailed()) {
    const std::string shown = ConsoleTranscript();
    WebConsoleWrite(shown.data(), static_cast<int>(shown.size()));
  }
  PresentIfChanged();
  WebEnded(StartupFailed() ? 1 : 0);
}
