/*
 * Turns SDL key events into PC key codes and keeps what is needed to repeat a held key. A press
 * either has its code at once or waits for the text event that follows; KeyInput stores the codes
 * either way, and DueRepeats and NextRepeatAt work from them and the time of the press. Events
 * must arrive in SDL's order, since text is judged by the press before it.
 */
#include "platform/sdl/keys.h"

#include <limits>

#include "platform/key_codes.h"
#include "platform/typed_text.h"

std::string KeyPressCode(SDL_Scancode scancode, SDL_Keycode key, Uint16 modifiers) {
  // These scancodes are consecutive, with 0 and the period after 9, so the offset picks the
  // character: keypad 7 is offset 6. With NumLock on, the result is empty and the digit arrives as
  // text.
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_PERIOD && scancode != SDL_SCANCODE_KP_5)
    return (modifiers & KMOD_NUM) != 0 ? "" : KeypadCursorCode("1234567890."[scancode - SDL_SCANCODE_KP_1]);
  switch (key) {
    case SDLK_UP: return KeyUp;
    case SDLK_DOWN: return KeyDown;
    case SDLK_LEFT: return KeyLeft;
    case SDLK_RIGHT: return KeyRight;
    case SDLK_DELETE: return KeyDelete;
    case SDLK_HOME: return KeyHome;
    case SDLK_END: return KeyEnd;
    case SDLK_PAGEUP: return KeyPageUp;
    case SDLK_PAGEDOWN: return KeyPageDown;
    case SDLK_INSERT: return KeyInsert;
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return KeyEnter;
    case SDLK_ESCAPE: return KeyEscape;
    case SDLK_BACKSPACE: return (modifiers & KMOD_CTRL) != 0 ? KeyCtrlBackspace : KeyBackspace;
    case SDLK_TAB: return (modifiers & KMOD_SHIFT) != 0 ? KeyShiftTab : KeyTab;
    default: break;
  }
  if (key >= SDLK_F1 && key <= SDLK_F12) return FunctionKey(static_cast<int>(key - SDLK_F1) + 1);
  return "";
}

bool IsFullscreenToggle(const SDL_KeyboardEvent& event) {
  // KeyPressCode ignores Alt, so unless the caller tests this first the press types Enter.
  return event.type == SDL_KEYDOWN && (event.keysym.sym == SDLK_RETURN || event.keysym.sym == SDLK_KP_ENTER) &&
         (event.keysym.mod & KMOD_ALT) != 0;
}

std::vector<std::string> TranslateKeyEvent(KeyInput& input, const SDL_Event& event, long double now) {
  switch (event.type) {
    case SDL_KEYDOWN: {
      const SDL_Keysym& keysym = event.key.keysym;
      input.lastPressWasRepeat = event.key.repeat != 0;
      if (event.key.repeat != 0) return {};  // repeats are made here, at the PC's pace
      std::string code = KeyPressCode(keysym.scancode, keysym.sym, keysym.mod);
      // The last key pressed is the one that repeats, even one that types
      // nothing (pressing Shift stops the repeat of a held letter).
      input.held = keysym.scancode;
      input.pressedAt = now;
      input.repeated = 0;
      input.heldCodes.clear();
      input.awaitingText = code.empty();
      if (code.empty()) return {};
      input.heldCodes.push_back(code);
      return {code};
    }
    case SDL_KEYUP:
      // Only the repeating key matters: with A held and then B, letting go of A leaves B
      // repeating, and letting go of B does not bring A back.
      if (event.key.keysym.scancode == input.held) {
        input.held = SDL_SCANCODE_UNKNOWN;
        input.heldCodes.clear();
        input.awaitingText = false;
      }
      return {};
    case SDL_TEXTINPUT: {
      if (input.lastPressWasRepeat) return {};
      std::vector<std::string> codes = TextKeyCodes(event.text.text);
      // Only the first text after a press becomes what repeats; later text is still typed.
      if (input.awaitingText && input.held != SDL_SCANCODE_UNKNOWN) {
        input.heldCodes = codes;
        input.awaitingText = false;
      }
      return codes;
    }
    default:
      return {};
  }
}

std::vector<std::string> DueRepeats(KeyInput& input, long double now) {
  if (input.held == SDL_SCANCODE_UNKNOWN) return {};
  return DueTypematicRepeats(input.heldCodes, input.pressedAt, input.repeated, now);
}

long double NextRepeatAt(const KeyInput& input) {
  if (input.held == SDL_SCANCODE_UNKNOWN) return std::numeric_limits<long double>::infinity();
  return NextTypematicRepeatAt(input.heldCodes, input.pressedAt, input.repeated);
}

// A key still down afterwards stays silent until it is pressed anew, because SDL's own repeats
// never set held.
void ReleaseAllKeys(KeyInput& input) {
  input.held = SDL_SCANCODE_UNKNOWN;
  input.heldCodes.clear();
  input.awaitingText = false;
}
