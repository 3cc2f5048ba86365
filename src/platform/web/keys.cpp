/*
 * Turns the page's key events into the codes the game reads, and works out the held key's repeats
 * from the time alone. ParseWebKeyEvents splits the page's text into events; TranslateWebKeyEvent
 * gives the codes each one types and records the held key in the caller's WebKeyInput, from which
 * DueWebRepeats and NextWebRepeatAt work later. Event times and the `now` passed in must be on the
 * same clock, in seconds, by the time an event is translated.
 */
#include "platform/web/keys.h"

#include <cstdlib>
#include <limits>

#include "platform/key_codes.h"
#include "platform/typed_text.h"
#include "platform/typematic.h"
#include "shared/utf8.h"

namespace {

// What a keypad digit or point key has printed on it ("Numpad8": '8'); 0
// for any other key.
char KeypadLabel(std::string_view code) {
  if (code == "NumpadDecimal") return '.';
  // The exact length keeps out names such as "NumpadAdd" and is tested before code[6] is read.
  return code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9' ? code[6] : '\0';
}

// Whether `key` is one character (one code point of UTF-8), not a name
// such as "Shift" or "Dead".
bool IsOneCharacter(std::string_view key) {
  // The first byte tells how long its character is: "é" announces two bytes and has two, while
  // "Shift" announces one and has five.
  return !key.empty() && Utf8SequenceLength(static_cast<unsigned char>(key[0])) == key.size();
}

}  // namespace

std::string WebKeyPressCode(const WebKeyEvent& event) {
  const std::string_view code = event.code;
  // With NumLock on, the empty result sends the caller to the event's key, so Numpad8 types "8";
  // with it off, it types the cursor code.
  if (const char label = KeypadLabel(code); label != '\0') return event.numLock ? "" : KeypadCursorCode(label);
  if (code == "ArrowUp") return KeyUp;
  if (code == "ArrowDown") return KeyDown;
  if (code == "ArrowLeft") return KeyLeft;
  if (code == "ArrowRight") return KeyRight;
  if (code == "Delete") return KeyDelete;
  if (code == "Home") return KeyHome;
  if (code == "End") return KeyEnd;
  if (code == "PageUp") return KeyPageUp;
  if (code == "PageDown") return KeyPageDown;
  if (code == "Insert") return KeyInsert;
  if (code == "Enter" || code == "NumpadEnter") return KeyEnter;
  if (code == "Escape") return KeyEscape;
  if (code == "Backspace") return event.ctrl ? KeyCtrlBackspace : KeyBackspace;
  if (code == "Tab") return event.shift ? KeyShiftTab : KeyTab;
  // "F5" gives 5 and "F12" gives 12; the length test keeps out a bare "F".
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9')
    return FunctionKey(std::atoi(std::string(code.substr(1)).c_str()));
  return "";
}

std::vector<std::string> TranslateWebKeyEvent(WebKeyInput& input, const WebKeyEvent& event) {
  switch (event.kind) {
    case WebKeyEvent::Kind::Down: {
      std::vector<std::string> codes;
      const std::string code = WebKeyPressCode(event);
      // A key with a code of its own skips the character test. Otherwise Ctrl+A types nothing, but
      // Ctrl+Alt+Q types "@" where the layout makes it so.
      if (!code.empty()) {
        codes.push_back(code);
      } else if (IsOneCharacter(event.key) && !(event.ctrl && !event.alt) && !event.meta) {
        // A character: as the keyboard layout made it (Ctrl+Alt is AltGr).
        codes = TextKeyCodes(event.key);
      }
      // The last key pressed is the one that repeats, even one that types
      // nothing (pressing Shift stops the repeat of a held letter).
      input.held = event.code.empty() ? event.key : event.code;
      input.heldCodes = codes;
      input.pressedAt = event.at;
      // Left at 30 from the key before, the count would hold back the new key's repeats until its
      // 31st.
      input.repeated = 0;
      return codes;
    }
    case WebKeyEvent::Kind::Up:
      // Only the repeating key's release matters. Press A, press B, release A: B goes on
      // repeating. Release B instead, and nothing repeats, though A is still down.
      if ((event.code.empty() ? event.key : event.code) == input.held) {
        input.held.clear();
        input.heldCodes.clear();
      }
      return {};
    // A key let go while the page lacks the focus may send no release, and would otherwise repeat
    // without end.
    case WebKeyEvent::Kind::Blur:
      input.held.clear();
      input.heldCodes.clear();
      return {};
  }
  return {};
}

std::vector<std::string> DueWebRepeats(WebKeyInput& input, long double now) {
  if (input.held.empty()) return {};
  return DueTypematicRepeats(input.heldCodes, input.pressedAt, input.repeated, now);
}

long double NextWebRepeatAt(const WebKeyInput& input) {
  if (input.held.empty()) return std::numeric_limits<long double>::infinity();
  return NextTypematicRepeatAt(input.heldCodes, input.pressedAt, input.repeated);
}

std::vector<WebKeyEvent> ParseWebKeyEvents(std::string_view text, long double millisecondsToSeconds) {
  std::vector<WebKeyEvent> events;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, nothing would be
    // removed and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view fields[5];
    for (int i = 0; i < 5; ++i) {
      // The fifth field takes the rest of the line, tabs included; fields that are absent come out
      // empty.
      const std::size_t tab = i < 4 ? line.find('\t') : std::string_view::npos;
      fields[i] = line.substr(0, tab);
      line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    WebKeyEvent event;
    // Lines with any other first field, blank ones included, are skipped.
    if (fields[0] == "D") event.kind = WebKeyEvent::Kind::Down;
    else if (fields[0] == "U") event.kind = WebKeyEvent::Kind::Up;
    else if (fields[0] == "B") event.kind = WebKeyEvent::Kind::Blur;
    else continue;
    for (char flag : fields[1]) {
      if (flag == 'S') event.shift = true;
      if (flag == 'C') event.ctrl = true;
      if (flag == 'A') event.alt = true;
      if (flag == 'M') event.meta = true;
      if (flag == 'N') event.numLock = true;
    }
    // strtold needs a terminating zero, which a view into the line lacks, hence the copy. With a
    // factor of 0.001, "1500" becomes 1.5.
    event.at = std::strtold(std::string(fields[2]).c_str(), nullptr) * millisecondsToSeconds;
    event.code = fields[3];
    event.key = fields[4];
    events.push_back(std::move(event));
  }
  return events;
}
