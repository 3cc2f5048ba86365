// The page's keyboard events to the PC's key codes, and the PC keyboard's
// own typematic in place of the browser's repeats.
#include "platform/web/keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/key_codes.h"

namespace {

WebKeyEvent Down(std::string code, std::string key, std::string flags = "", long double at = 0) {
  WebKeyEvent event;
  event.code = std::move(code);
  event.key = std::move(key);
  for (char flag : flags) {
    if (flag == 'S') event.shift = true;
    if (flag == 'C') event.ctrl = true;
    if (flag == 'A') event.alt = true;
    if (flag == 'N') event.numLock = true;
  }
  event.at = at;
  return event;
}

WebKeyEvent Up(std::string code, long double at) {
  WebKeyEvent event = Down(std::move(code), "", "", at);
  event.kind = WebKeyEvent::Kind::Up;
  return event;
}

TEST(WebKeys, EachPressTypesThePcCode) {
  struct Case {
    const char* code;
    const char* key;
    const char* flags;
    std::vector<std::string> typed;
  };
  const Case cases[] = {
      {"ArrowUp", "ArrowUp", "", {KeyUp}},
      {"ArrowLeft", "ArrowLeft", "S", {KeyLeft}},
      {"Delete", "Delete", "", {KeyDelete}},
      {"Enter", "Enter", "", {KeyEnter}},
      {"NumpadEnter", "Enter", "", {KeyEnter}},
      {"Escape", "Escape", "", {KeyEscape}},
      {"Backspace", "Backspace", "", {KeyBackspace}},
      {"Backspace", "Backspace", "C", {KeyCtrlBackspace}},
      {"Tab", "Tab", "S", {KeyShiftTab}},
      {"F1", "F1", "", {KeyF1}},
      {"F2", "F2", "", {KeyF2}},
      {"F12", "F12", "", {FunctionKey(12)}},
      // The keypad: the cursor block with NumLock off, digits with it on.
      {"Numpad8", "ArrowUp", "", {KeyUp}},
      {"Numpad8", "8", "N", {"8"}},
      {"NumpadDecimal", "Delete", "", {KeyDelete}},
      // Characters as the layout made them, AltGr (Ctrl+Alt) included.
      {"KeyA", "a", "", {"a"}},
      {"KeyA", "A", "S", {"A"}},
      {"Space", " ", "", {" "}},
      {"KeyQ", "@", "CA", {"@"}},
      {"Semicolon", "\xC3\xA9", "", {"\x82"}},  // é, code page 437
      // Nothing: Ctrl+letter, lone modifiers, dead keys.
      {"KeyC", "c", "C", {}},
      {"ShiftLeft", "Shift", "S", {}},
      {"BracketLeft", "Dead", "", {}},
  };
  for (const Case& c : cases) {
    WebKeyInput input;
    EXPECT_EQ(TranslateWebKeyEvent(input, Down(c.code, c.key, c.flags)), c.typed) << c.code << " " << c.key;
  }
}

TEST(WebKeys, AHeldKeyRepeatsAtThePcPaceUntilReleased) {
  WebKeyInput input;
  ASSERT_EQ(TranslateWebKeyEvent(input, Down("ArrowDown", "ArrowDown", "", 10)), std::vector<std::string>{KeyDown});
  EXPECT_TRUE(DueWebRepeats(input, 10.499L).empty());
  EXPECT_EQ(NextWebRepeatAt(input), 10.5L);
  EXPECT_EQ(DueWebRepeats(input, 10.5L), std::vector<std::string>{KeyDown});
  // One second held: the first repeat at 0.5 s, then 10.9 a second.
  const long long due = 1 + static_cast<long long>(std::floor(0.5L * 10.9L));
  EXPECT_EQ(static_cast<long long>(DueWebRepeats(input, 11).size()), due - 1);
  TranslateWebKeyEvent(input, Up("ArrowDown", 11.01L));
  EXPECT_TRUE(DueWebRepeats(input, 12).empty());
  EXPECT_TRUE(std::isinf(NextWebRepeatAt(input)));
}

TEST(WebKeys, TheLastPressRepeatsAndALongStallGivesNoMoreThanTheQueueHolds) {
  WebKeyInput input;
  TranslateWebKeyEvent(input, Down("KeyX", "x", "", 0));
  // Shift pressed while x is held: x stops repeating, Shift types nothing.
  TranslateWebKeyEvent(input, Down("ShiftLeft", "Shift", "S", 0.2L));
  EXPECT_TRUE(DueWebRepeats(input, 2).empty());
  // Releasing a key that is not the repeating one changes nothing.
  TranslateWebKeyEvent(input, Down("KeyY", "y", "", 3));
  TranslateWebKeyEvent(input, Up("KeyX", 3.1L));
  EXPECT_EQ(DueWebRepeats(input, 3.5L), std::vector<std::string>{"y"});
  // Ten seconds without a look: only 15, the BIOS queue's worth.
  EXPECT_EQ(DueWebRepeats(input, 13.5L).size(), 15u);
  // Leaving the page lets go of every key.
  WebKeyEvent blur;
  blur.kind = WebKeyEvent::Kind::Blur;
  TranslateWebKeyEvent(input, blur);
  EXPECT_TRUE(DueWebRepeats(input, 20).empty());
}

TEST(WebKeys, ThePagesLinesAreReadBackAsEvents) {
  const std::vector<WebKeyEvent> events =
      ParseWebKeyEvents("D\tSN\t1500.25\tKeyA\tA\nX\t\t0\t\t\nU\t\t2500\tKeyA\tA\nB\t\t3000\t\t", 1);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, WebKeyEvent::Kind::Down);
  EXPECT_TRUE(events[0].shift && events[0].numLock && !events[0].ctrl);
  EXPECT_EQ(events[0].at, 1500.25L);
  EXPECT_EQ(events[0].code, "KeyA");
  EXPECT_EQ(events[0].key, "A");
  EXPECT_EQ(events[1].kind, WebKeyEvent::Kind::Up);
  EXPECT_EQ(events[2].kind, WebKeyEvent::Kind::Blur);
  // Cut short: what is there is taken, nothing is read past the end.
  EXPECT_EQ(ParseWebKeyEvents("D\t", 1).size(), 1u);
}

}  // namespace
