#include "platform/posix/terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/key_codes.h"
#include "platform/typed_text.h"
#include "shared/utf8.h"

namespace {

// Signals that end or stop the program behind its back; while the terminal
// is raw each of them puts it back first. SIGINT and SIGTERM are not here:
// they end the program through EndProgram, which restores it too.
constexpr int GuardedSignals[] = {SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTSTP};
constexpr int GuardedCount = sizeof GuardedSignals / sizeof GuardedSignals[0];

// An escape sequence still incomplete after this long was a lone Escape.
constexpr long double EscapeTimeoutSeconds = 0.03L;

// saved must be filled before rawNow becomes 1, because from then on the signal handler may write
// it back at any moment.
struct TerminalState {
  bool checked = false;
  bool usable = false;
  termios saved = {};
  termios raw = {};
  struct sigaction previous[GuardedCount] = {};
  std::string pending;
  std::chrono::steady_clock::time_point pendingSince = {};
};
TerminalState terminal;
volatile std::sig_atomic_t rawNow = 0;

void OnGuardedSignal(int signal);

// Keeps the earlier handlers for RemoveGuards. Installing twice without removing in between would
// record OnGuardedSignal itself as the earlier handler.
void InstallGuards() {
  struct sigaction action = {};
  action.sa_handler = OnGuardedSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < GuardedCount; ++i) sigaction(GuardedSignals[i], &action, &terminal.previous[i]);
}

void RemoveGuards() {
  for (int i = 0; i < GuardedCount; ++i) sigaction(GuardedSignals[i], &terminal.previous[i], nullptr);
}

// A background process that reads the terminal or changes its settings can be stopped by the
// system, so both conditions are checked before raw mode.
bool InForeground() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void OnGuardedSignal(int signal) {
  const int savedErrno = errno;
  const bool wasRaw = rawNow != 0;
  if (wasRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
    rawNow = 0;
  }
  if (signal == SIGTSTP) {
    // Stop as the shell expects, with the terminal as it was; raw again on
    // return to the foreground.
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);
    struct sigaction action = {};
    action.sa_handler = OnGuardedSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    if (wasRaw && InForeground() && tcsetattr(STDIN_FILENO, TCSANOW, &terminal.raw) == 0) rawNow = 1;
    errno = savedErrno;
    return;
  }
  // The signal is blocked while its own handler runs, so the raise takes effect on return, and the
  // default action then ends the program with the signal's usual status.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool EnterRaw() {
  if (tcgetattr(STDIN_FILENO, &terminal.saved) != 0) return false;
  terminal.raw = terminal.saved;
  // Keys one by one, unechoed, Enter as 13; Ctrl+C still interrupts.
  terminal.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  terminal.raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  // With both at 0, read returns 0 at once when nothing is waiting, which is what ends the loop in
  // PumpTerminalKeys.
  terminal.raw.c_cc[VMIN] = 0;
  terminal.raw.c_cc[VTIME] = 0;
  InstallGuards();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal.raw) != 0) {
    RemoveGuards();
    return false;
  }
  rawNow = 1;
  return true;
}

// The code of a complete CSI ("ESC [") or SS3 ("ESC O") sequence; empty for
// sequences that stand for no key of the PC.
std::string SequenceKey(char introducer, std::string_view parameters, char final) {
  switch (final) {
    case 'A': return KeyUp;
    case 'B': return KeyDown;
    case 'C': return KeyRight;
    case 'D': return KeyLeft;
    case 'H': return KeyHome;
    case 'F': return KeyEnd;
    // P to S are F1 to F4: 'R' - 'P' + 1 is 3.
    case 'P': case 'Q': case 'R': case 'S': return FunctionKey(final - 'P' + 1);
    case 'M': return introducer == 'O' ? KeyEnter : "";
    case '~': {
      int n = 0;
      for (char c : parameters) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Stops long before n could overflow on an endless run of digits.
        if (n > 1000) return "";
      }
      switch (n) {
        case 1: case 7: return KeyHome;
        case 2: return KeyInsert;
        case 3: return KeyDelete;
        case 4: case 8: return KeyEnd;
        case 5: return KeyPageUp;
        case 6: return KeyPageDown;
        // The numbers skip 16 and 22, so the offset grows after each gap: 15 - 10 is F5, 17 - 11
        // is F6, 23 - 12 is F11.
        case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
        case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
        case 23: case 24: return FunctionKey(n - 12);
        default: return "";
      }
    }
    default: return "";
  }
}

}  // namespace

// Walks pending with i at the start of the next key. Leaving the loop early keeps the bytes from i
// on for the next call; when final is set, every path moves i forward instead.
std::vector<std::string> TerminalKeyCodes(std::string& pending, bool final) {
  std::vector<std::string> codes;
  std::size_t i = 0;
  while (i < pending.size()) {
    const unsigned char c = static_cast<unsigned char>(pending[i]);
    if (c == 0x1B) {
      if (i + 1 == pending.size()) {
        if (!final) break;
        codes.push_back(KeyEscape);
        ++i;
        continue;
      }
      const char introducer = pending[i + 1];
      if (introducer != '[' && introducer != 'O') {
        codes.push_back(KeyEscape);  // Escape, then whatever followed it
        ++i;
        continue;
      }
      std::size_t j = i + 2;
      // The Linux console sends F1 to F5 as ESC [ [ A to E.
      if (introducer == '[' && j < pending.size() && pending[j] == '[') {
        if (j + 1 >= pending.size()) {
          if (!final) break;
          codes.push_back(KeyEscape);
          ++i;
          continue;
        }
        const char letter = pending[j + 1];
        if (letter >= 'A' && letter <= 'E') codes.push_back(FunctionKey(letter - 'A' + 1));
        // Consumed even when the letter is not A to E, so that its bytes are not typed as text.
        i = j + 2;
        continue;
      }
      while (j < pending.size() && pending[j] >= 0x30 && pending[j] <= 0x3F) ++j;
      while (j < pending.size() && pending[j] >= 0x20 && pending[j] <= 0x2F) ++j;
      if (j >= pending.size()) {
        if (!final) break;
        codes.push_back(KeyEscape);  // never completed: a lone Escape
        ++i;
        continue;
      }
      // For ESC [ 1 5 ~ at i = 0, j stops at 4, the parameters are "15" and the key is F5; i then
      // moves to 5.
      std::string key = SequenceKey(introducer, std::string_view(pending).substr(i + 2, j - i - 2), pending[j]);
      if (!key.empty()) codes.push_back(std::move(key));
      i = j + 1;
      continue;
    }
    if (c == 0x7F) {
      codes.push_back(KeyBackspace);  // the Backspace key of a terminal sends DEL
      ++i;
      continue;
    }
    // Control characters pass through here, so Enter arrives as 13; TextKeyCodes would drop them.
    if (c < 0x80) {
      codes.emplace_back(1, static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(c), 1);  // a stray byte alone
    if (i + length > pending.size() && !final) break;
    // A character cut short on the final call is taken as far as it goes, and TextKeyCodes drops
    // it.
    const std::size_t take = std::min(length, pending.size() - i);
    for (std::string& code : TextKeyCodes(std::string_view(pending).substr(i, take))) codes.push_back(std::move(code));
    i += take;
  }
  pending.erase(0, i);
  return codes;
}

int PumpTerminalKeys() {
  // Tried once: after a failure the answer stays unusable, and each later call types Enter again.
  if (!terminal.checked) {
    terminal.checked = true;
    terminal.usable = InForeground() && EnterRaw();
  }
  if (!terminal.usable) {
    TypeKey(KeyEnter);
    return 1;
  }
  char buffer[256];
  bool arrived = false;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      terminal.pending.append(buffer, static_cast<std::size_t>(n));
      arrived = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      // The terminal has gone away: nothing will be typed any more.
      RestoreTerminal();
      // RestoreTerminal has just cleared checked; without setting it again the next call would try
      // raw mode on the lost terminal.
      terminal.checked = true;
      terminal.usable = false;
      TypeKey(KeyEnter);
      return 1;
    }
    break;
  }
  const auto now = std::chrono::steady_clock::now();
  if (arrived) terminal.pendingSince = now;
  // Measured from the last arrival, so new bytes always get another call. A lone Escape is held at
  // 0 ms and released by a call 40 ms later that brings nothing more.
  const bool final = std::chrono::duration<long double>(now - terminal.pendingSince).count() >= EscapeTimeoutSeconds;
  int typed = 0;
  for (const std::string& code : TerminalKeyCodes(terminal.pending, final)) {
    TypeKey(code);
    ++typed;
  }
  return typed;
}

void TerminalWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Text without a newline, such as a prompt, could otherwise stay in the buffer.
  std::fflush(stdout);
}

void TerminalClear() {
  if (!isatty(STDOUT_FILENO)) return;
  std::fputs("\033[H\033[2J", stdout);
  std::fflush(stdout);
}

void WaitForTerminal(long double seconds) {
  if (seconds <= 0) return;
  // Polling is kept to raw mode: on redirected input at its end, poll would return at once and the
  // wait would be none.
  if (rawNow != 0) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    // Rounds to the nearest millisecond, 0.0026 s to 3, and the call below waits at least 1, so a
    // tiny wait does not become a busy loop.
    const int ms = static_cast<int>(seconds * 1000 + 0.5L);
    poll(&input, 1, ms < 1 ? 1 : ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<long double>(seconds));
}

void RestoreTerminal() {
  // Makes repeated calls harmless, and keeps a call before EnterRaw from writing empty settings to
  // the terminal.
  if (rawNow == 0) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
  rawNow = 0;
  RemoveGuards();
  // Reading again would need raw mode again.
  terminal.checked = false;
}
