// From SDL's key events and from terminal bytes to the PC's key codes, and
// the typematic repeat as a function of time.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/posix/terminal.h"
#include "platform/sdl/keys.h"
#include "platform/typed_text.h"

namespace {

using Codes = std::vector<std::string>;

// The braces pick the initialiser-list constructor, so the string holds exactly two bytes, a zero
// and then c. Parentheses would mean zero copies of c, and a literal such as "\0H" would end at
// its zero byte.
std::string Ext(char c) { return std::string{'\0', c}; }

// Builds a press or release as SDL would queue it. Only SDL_KEYDOWN gives SDL_PRESSED, and all
// fields not set here stay zero. The modifiers travel in the event itself, so a test need not
// press Ctrl or Shift first.
SDL_Event KeyEvent(Uint32 type, SDL_Scancode scancode, SDL_Keycode key, Uint16 mod = 0, int repeat = 0) {
  SDL_Event event = {};
  event.type = type;
  event.key.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = static_cast<Uint8>(repeat);
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  return event;
}

// The text is UTF-8 and must fit SDL's fixed array; SDL_strlcpy cuts a longer one short and still
// ends it with a zero.
SDL_Event TextEvent(const char* text) {
  SDL_Event event = {};
  event.type = SDL_TEXTINPUT;
  event.text.type = SDL_TEXTINPUT;
  SDL_strlcpy(event.text.text, text, sizeof event.text.text);
  return event;
}

TEST(KeyPressCode, KeysOfTheBiosTable) {
  struct Case {
    SDL_Scancode scancode;
    SDL_Keycode key;
    Uint16 mod;
    // A std::string and not a const char*, because extended codes begin with a zero byte.
    std::string code;
  };
  const Case cases[] = {
      {SDL_SCANCODE_UP, SDLK_UP, 0, Ext('H')},
      {SDL_SCANCODE_DOWN, SDLK_DOWN, 0, Ext('P')},
      {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, Ext('K')},
      {SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_NUM, Ext('M')},
      {SDL_SCANCODE_DELETE, SDLK_DELETE, 0, Ext('S')},
      {SDL_SCANCODE_HOME, SDLK_HOME, 0, Ext('G')},
      {SDL_SCANCODE_END, SDLK_END, 0, Ext('O')},
      {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, Ext('I')},
      {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, Ext('Q')},
      {SDL_SCANCODE_INSERT, SDLK_INSERT, 0, Ext('R')},
      // The keypad is the cursor block while NumLock is off.
      {SDL_SCANCODE_KP_8, SDLK_KP_8, 0, Ext('H')},
      {SDL_SCANCODE_KP_2, SDLK_KP_2, 0, Ext('P')},
      {SDL_SCANCODE_KP_4, SDLK_KP_4, 0, Ext('K')},
      {SDL_SCANCODE_KP_6, SDLK_KP_6, 0, Ext('M')},
      {SDL_SCANCODE_KP_7, SDLK_KP_7, 0, Ext('G')},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, 0, Ext('O')},
      {SDL_SCANCODE_KP_9, SDLK_KP_9, 0, Ext('I')},
      {SDL_SCANCODE_KP_3, SDLK_KP_3, 0, Ext('Q')},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, 0, Ext('R')},
      {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, Ext('S')},
      {SDL_SCANCODE_KP_5, SDLK_KP_5, 0, ""},
      // ... and digits, which come as text, while it is on.
      {SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, ""},
      {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, ""},
      {SDL_SCANCODE_F1, SDLK_F1, 0, Ext(';')},
      {SDL_SCANCODE_F2, SDLK_F2, 0, Ext('<')},
      {SDL_SCANCODE_F5, SDLK_F5, 0, Ext('?')},
      {SDL_SCANCODE_F10, SDLK_F10, 0, Ext('D')},
      {SDL_SCANCODE_F11, SDLK_F11, 0, Ext('\x85')},
      {SDL_SCANCODE_F12, SDLK_F12, 0, Ext('\x86')},
      {SDL_SCANCODE_F13, SDLK_F13, 0, ""},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, "\r"},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, "\r"},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, "\x1b"},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, "\b"},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_LCTRL, "\x7f"},
      {SDL_SCANCODE_TAB, SDLK_TAB, 0, "\t"},
      {SDL_SCANCODE_TAB, SDLK_TAB, KMOD_RSHIFT, Ext('\x0f')},
      // Characters come as text, with the keyboard layout.
      {SDL_SCANCODE_A, SDLK_a, 0, ""},
      {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, ""},
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, ""},
  };
  // The modifiers belong in the message because one scancode has several rows, such as keypad 8
  // with and without NumLock.
  for (const Case& c : cases)
    EXPECT_EQ(KeyPressCode(c.scancode, c.key, c.mod), c.code) << SDL_GetScancodeName(c.scancode) << " mod " << c.mod;
}

// Three things must hold together: a press, one of the two Enter keys, and either Alt. Each of the
// refused events lacks just one of them.
TEST(KeyPressCode, AltEnterOnlyTogglesFullscreen) {
  EXPECT_TRUE(IsFullscreenToggle(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT).key));
  EXPECT_TRUE(IsFullscreenToggle(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT).key));
  EXPECT_FALSE(IsFullscreenToggle(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN).key));
  EXPECT_FALSE(IsFullscreenToggle(KeyEvent(SDL_KEYUP, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT).key));
  EXPECT_FALSE(IsFullscreenToggle(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, KMOD_LALT).key));
}

// One KeyInput goes through the whole sequence, since the answer to an event depends on the ones
// before it.
TEST(TranslateKeyEvent, TextTypesItsCharactersAndSdlRepeatsAreDropped) {
  KeyInput input;
  // A letter: nothing on the press, the character with its text.
  EXPECT_EQ(TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a), 1), Codes{});
  // A text event carries neither a key nor a repeat flag, so the press before it decides its fate.
  // The same "a" is typed here and dropped at 1.3, after a press marked as a repeat.
  EXPECT_EQ(TranslateKeyEvent(input, TextEvent("a"), 1), Codes{"a"});
  // The desktop's auto-repeat: a repeated press and its text are ignored.
  EXPECT_EQ(TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, 0, 1), 1.3L), Codes{});
  EXPECT_EQ(TranslateKeyEvent(input, TextEvent("a"), 1.3L), Codes{});
  EXPECT_EQ(TranslateKeyEvent(input, KeyEvent(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a), 1.4L), Codes{});
  EXPECT_EQ(TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_UP, SDLK_UP), 2), Codes{Ext('H')});
  // The arrow has a code of its own and has been held for 0.6 s, yet the event still gives
  // nothing: repeats come from DueRepeats alone, or they would be typed twice.
  EXPECT_EQ(TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_UP, SDLK_UP, 0, 1), 2.6L), Codes{});
  // A new press lets its text through again; text as code page 437.
  EXPECT_EQ(TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_E, SDLK_e), 3), Codes{});
  EXPECT_EQ(TranslateKeyEvent(input, TextEvent("\xc3\xa9"), 3), Codes{"\x82"});
  // One text event may hold several characters and gives one code for each. It also shows that a
  // press is not used up by its first text.
  EXPECT_EQ(TranslateKeyEvent(input, TextEvent("N3 "), 3), (Codes{"N", "3", " "}));
}

// Each character is converted by itself, so one that has no code, or is malformed, drops out
// without taking its neighbours along.
TEST(TextKeyCodes, CodePage437) {
  struct Case {
    std::string utf8;
    Codes codes;
  };
  const Case cases[] = {
      {"~", {"~"}},
      {"\xc3\x87\xc3\xbc", {"\x80", "\x81"}},      // Ç ü
      {"\xc3\x9f\xc2\xa3", {"\xe1", "\x9c"}},      // ß £
      {"\xe2\x96\x91", {"\xb0"}},                  // ░
      {"\xe2\x82\xac", {}},                        // € is not in the code page
      {"\xf0\x9f\x98\x80x", {"x"}},                // an emoji is dropped, what follows kept
      {"\x80\xc3", {}},                            // broken UTF-8
      {std::string("\x01\x7f", 2), {}},            // control characters are keys, not text
  };
  for (const Case& c : cases) EXPECT_EQ(TextKeyCodes(c.utf8), c.codes) << c.utf8;
}

// Nothing before 0.5 s, then 1 + floor((held - 0.5) x 10.9). The moment a repeat falls due already
// counts: at 0.5 + 1/10.9 the second is there, half a millisecond earlier it is not.
TEST(Typematic, RepeatsAsAFunctionOfTheHoldingTime) {
  struct Case {
    long double held;
    long long repeats;
  };
  const Case cases[] = {
      {-1, 0},     {0, 0},     {0.499L, 0}, {0.5L, 1}, {0.5L + 1 / 10.9L - 0.0005L, 1}, {0.5L + 1 / 10.9L, 2},
      {1.5L, 11},  // 1 + 10.9 whole
      {10, 104},   // 1 + 9.5 x 10.9 = 104.55
  };
  for (const Case& c : cases) EXPECT_EQ(TypematicRepeats(c.held), c.repeats) << static_cast<double>(c.held);
}

TEST(Typematic, TheLastKeyPressedRepeatsWhileHeld) {
  KeyInput input;
  TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT), 100);
  EXPECT_EQ(DueRepeats(input, 100.49L), Codes{});
  EXPECT_EQ(NextRepeatAt(input), 100.5L);
  EXPECT_EQ(DueRepeats(input, 100.5L), Codes{Ext('K')});
  // By 0.7 s held: 1 + 0.2 x 10.9 = 3 repeats in all.
  EXPECT_EQ(DueRepeats(input, 100.7L), (Codes{Ext('K'), Ext('K')}));
  // DueRepeats hands out only what is new since the last call, so asking again at the same time
  // gives nothing.
  EXPECT_EQ(DueRepeats(input, 100.7L), Codes{});
  // Repeat n falls due at 0.5 + (n - 1) / 10.9 after the press; three are out, so the fourth is
  // next, at about 100.775.
  EXPECT_NEAR(static_cast<double>(NextRepeatAt(input)), 100.5 + 3 / 10.9, 1e-9);
  // The release of some other key does not stop it; its own release does.
  TranslateKeyEvent(input, KeyEvent(SDL_KEYUP, SDL_SCANCODE_RIGHT, SDLK_RIGHT), 100.75L);
  EXPECT_EQ(DueRepeats(input, 100.8L), Codes{Ext('K')});
  TranslateKeyEvent(input, KeyEvent(SDL_KEYUP, SDL_SCANCODE_LEFT, SDLK_LEFT), 100.85L);
  EXPECT_EQ(DueRepeats(input, 102), Codes{});
  // Infinity stands for no repeat to wait for.
  EXPECT_EQ(NextRepeatAt(input), std::numeric_limits<long double>::infinity());

  // A letter repeats its text; pressing Shift while holding it stops it, as
  // on the PC, where the last key pressed is the one that repeats.
  TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_Y, SDLK_y), 200);
  // The press gave no code, so the text that follows it supplies what the held key repeats, timed
  // from the press.
  TranslateKeyEvent(input, TextEvent("y"), 200);
  EXPECT_EQ(DueRepeats(input, 200.5L), Codes{"y"});
  // Shift types nothing but still takes over as the last key pressed. The second y, due at about
  // 200.592 and not yet asked for, is not handed out afterwards either.
  TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), 200.6L);
  EXPECT_EQ(DueRepeats(input, 203), Codes{});

  // Focus lost: the key-up may never come, so nothing repeats.
  TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_DOWN, SDLK_DOWN), 300);
  ReleaseAllKeys(input);
  EXPECT_EQ(DueRepeats(input, 301), Codes{});
}

// After 10 s, 104 repeats are due and 15 are given. The other 89 are dropped, not postponed: the
// next call is empty, and one period later just the 105th comes.
TEST(Typematic, AfterAStallOnlyWhatTheBufferHolds) {
  KeyInput input;
  TranslateKeyEvent(input, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_DOWN, SDLK_DOWN), 0);
  EXPECT_EQ(DueRepeats(input, 10).size(), 15u);
  EXPECT_EQ(DueRepeats(input, 10), Codes{});
  EXPECT_EQ(DueRepeats(input, 10 + 1 / 10.9L).size(), 1u);
}

TEST(TerminalKeyCodes, EscapeSequencesOfTerminals) {
  struct Case {
    std::string bytes;
    Codes codes;
  };
  // Different terminals send different bytes for one key, and modifiers such as the ;5 are
  // ignored. A complete but unknown sequence, [99~, is swallowed whole. Byte 7f is Backspace here,
  // while from SDL that code means Ctrl+Backspace.
  const Case cases[] = {
      {"\x1b[A", {Ext('H')}},        {"\x1bOB", {Ext('P')}},        {"\x1b[1;5C", {Ext('M')}},
      {"\x1b[D", {Ext('K')}},        {"\x1b[3~", {Ext('S')}},       {"\x1b[H", {Ext('G')}},
      {"\x1bOF", {Ext('O')}},        {"\x1b[1~", {Ext('G')}},       {"\x1b[4~", {Ext('O')}},
      {"\x1b[5~", {Ext('I')}},       {"\x1b[6~", {Ext('Q')}},       {"\x1b[2~", {Ext('R')}},
      {"\x1bOP", {Ext(';')}},        {"\x1b[[A", {Ext(';')}},       {"\x1b[[E", {Ext('?')}},
      {"\x1b[15~", {Ext('?')}},      {"\x1b[21~", {Ext('D')}},      {"\x1b[23~", {Ext('\x85')}},
      {"\x1b[24~", {Ext('\x86')}},   {"\x1bOM", {"\r"}},            {"\x1b[99~", {}},
      {"\x7f", {"\b"}},              {"\r", {"\r"}},                {"\t", {"\t"}},
      {"y1 ", {"y", "1", " "}},      {"\x1bx", {"\x1b", "x"}},      {"\xc3\xa9", {"\x82"}},
      {"\x1b[A\x1b[B", {Ext('H'), Ext('P')}},
  };
  for (const Case& c : cases) {
    // A copy, because the call removes from the string what it has consumed.
    std::string pending = c.bytes;
    // The first byte, often an Escape, is kept out of the message. substr(1) throws on an empty
    // string, so each case needs at least one byte.
    EXPECT_EQ(TerminalKeyCodes(pending, false), c.codes) << c.bytes.substr(1);
    EXPECT_EQ(pending, "");
  }
}

TEST(TerminalKeyCodes, IncompleteInputWaitsUnlessNothingMoreComes) {
  std::string pending = "a\x1b[";
  // What is complete is typed at once; the unfinished sequence stays in pending, and the caller
  // appends the next bytes to it.
  EXPECT_EQ(TerminalKeyCodes(pending, false), Codes{"a"});
  EXPECT_EQ(pending, "\x1b[");
  pending += "B";
  EXPECT_EQ(TerminalKeyCodes(pending, false), Codes{Ext('P')});

  pending = "\x1b";
  // A single Escape byte may be the key or the start of a sequence, so it waits until the second
  // argument says that nothing more comes.
  EXPECT_EQ(TerminalKeyCodes(pending, false), Codes{});
  EXPECT_EQ(TerminalKeyCodes(pending, true), Codes{"\x1b"});  // a lone Escape
  EXPECT_EQ(pending, "");

  pending = "\x1b[1";
  // Once nothing more comes, an unfinished sequence is typed byte by byte as separate keys.
  EXPECT_EQ(TerminalKeyCodes(pending, true), (Codes{"\x1b", "[", "1"}));

  pending = "\xc3";
  EXPECT_EQ(TerminalKeyCodes(pending, false), Codes{});
  EXPECT_EQ(pending, "\xc3");
  pending += "\xbc";
  EXPECT_EQ(TerminalKeyCodes(pending, false), Codes{"\x81"});
  pending = "\xc3";
  // Half a UTF-8 character has no key to stand for, so unlike an unfinished sequence it is
  // discarded, and pending is still emptied.
  EXPECT_EQ(TerminalKeyCodes(pending, true), Codes{});
  EXPECT_EQ(pending, "");
}

}  // namespace
