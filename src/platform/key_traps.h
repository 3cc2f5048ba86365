// The F1/F2 key traps and the request to end the program: what every
// platform operation checks before it does its work.
#pragma once

#include <string_view>

enum class TrapKey { F1, F2 };
using TrapHandler = void (*)();

void SetKeyTrap(TrapKey key, TrapHandler handler);
void KeyTrapOn(TrapKey key);
void KeyTrapOff(TrapKey key);

// Ends the program if that was requested, else runs the handler of a trap
// whose key was pressed (the trap is held while its handler runs).
void CheckKeyTraps();

// From a signal handler: end the program at the next trap check.
void RequestEnd();
bool EndRequested();

// The keyboard's side: a key was typed. True when a trap that is on takes
// it; the press then counts only if `canDraw` (before the graphics screen
// exists a handler could not draw, and such a press is dropped).
bool TrapTakesKey(std::string_view code, bool canDraw);

// For tests.
bool KeyTrapIsOn(TrapKey key);
bool KeyTrapIsHeld(TrapKey key);
void ResetKeyTrapsForTest();  // traps off and unbound
