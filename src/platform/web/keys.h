// From the browser's keyboard events to the codes the PC's BIOS gave, with
// the PC keyboard's own typematic repeat (the browser's repeats are
// ignored). Plain state and functions of the events and the time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the page saw of one key event.
struct WebKeyEvent {
  enum class Kind { Down, Up, Blur };
  Kind kind = Kind::Down;
  std::string code;  // KeyboardEvent.code: the key's place ("ArrowUp", "Numpad8", "KeyA")
  std::string key;   // KeyboardEvent.key: what it means ("ArrowUp", "8", "a", "Shift")
  bool shift = false, ctrl = false, alt = false, meta = false, numLock = false;
  long double at = 0;  // on the game's clock
};

struct WebKeyInput {
  std::string held;                    // the code of the key that repeats ("" for none)
  std::vector<std::string> heldCodes;  // what each of its repeats types
  long double pressedAt = 0;
  long long repeated = 0;
};

// The code a press types by itself: cursor and function keys, Enter,
// Escape, Backspace (127 with Ctrl), Tab, the keypad with NumLock off.
// Empty for keys that type a character (taken from `key`) or nothing.
std::string WebKeyPressCode(const WebKeyEvent& event);

// The codes an event types now. Alt+Enter is left to the page.
std::vector<std::string> TranslateWebKeyEvent(WebKeyInput& input, const WebKeyEvent& event);

// The repeats of the held key that have fallen due by `now`.
std::vector<std::string> DueWebRepeats(WebKeyInput& input, long double now);

// When the held key's next repeat falls due (infinity when none is held).
long double NextWebRepeatAt(const WebKeyInput& input);

// The page's events as it hands them over: one per line, fields separated
// by tabs: D or U or B, the flags (any of S C A M N), the time in
// milliseconds on the game's clock, code, key.
std::vector<WebKeyEvent> ParseWebKeyEvents(std::string_view text, long double millisecondsToSeconds);
