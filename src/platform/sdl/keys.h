// From SDL's keyboard events to the codes the PC's BIOS gave, with the PC
// keyboard's own typematic repeat. Pure state and functions of the events
// and the time, so they can be checked without a window.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "platform/typematic.h"


// The code a press types by itself: cursor and function keys, Enter,
// Escape, Backspace (127 with Ctrl), Tab. Empty for keys whose character
// comes as text with the keyboard layout (letters, digits, the space bar,
// the keypad with NumLock on) and for keys that type nothing (Shift ...).
std::string KeyPressCode(SDL_Scancode scancode, SDL_Keycode key, Uint16 modifiers);

// Alt+Enter: switches between window and full screen, types nothing.
bool IsFullscreenToggle(const SDL_KeyboardEvent& event);

struct KeyInput {
  // The key that repeats: the last one pressed, while it is held.
  SDL_Scancode held = SDL_SCANCODE_UNKNOWN;
  std::vector<std::string> heldCodes;  // what each repeat types
  long double pressedAt = 0;
  long long repeated = 0;
  bool awaitingText = false;  // its character is still to come as text
  bool lastPressWasRepeat = false;  // SDL's own repeat: its text is dropped too
};

// The codes an event types now (key presses, text); SDL's own repeats are
// ignored. Alt+Enter is left to the caller.
std::vector<std::string> TranslateKeyEvent(KeyInput& input, const SDL_Event& event, long double now);

// The repeats of the held key that have fallen due by `now`.
std::vector<std::string> DueRepeats(KeyInput& input, long double now);

// When the held key's next repeat falls due (infinity when none is held).
long double NextRepeatAt(const KeyInput& input);

// Focus lost: no key is held any more.
void ReleaseAllKeys(KeyInput& input);
