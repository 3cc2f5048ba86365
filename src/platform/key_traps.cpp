/*
 * Keeps the state of two key traps and a flag that asks for the program's end. A key press only
 * marks its trap; the handler runs later, from CheckKeyTraps, which first honours an end request,
 * then adds the presses that playback reports as due, then goes through F1 and F2 in that order.
 */
#include "platform/key_traps.h"

#include <csignal>

#include "platform/key_codes.h"
#include "platform/program.h"
#include "platform/replay.h"

namespace {

struct Trap {
  TrapHandler handler = nullptr;
  bool on = false;
  bool held = false;
  bool pressed = false;
};

struct KeyTrapState {
  Trap traps[2];
};
KeyTrapState keyTraps;
volatile std::sig_atomic_t endRequested = 0;

Trap& TrapOf(TrapKey key) { return keyTraps.traps[key == TrapKey::F1 ? 0 : 1]; }

}  // namespace

bool TrapTakesKey(std::string_view code, bool canDraw) {
  for (TrapKey key : {TrapKey::F1, TrapKey::F2}) {
    Trap& trap = TrapOf(key);
    if (trap.on && code == (key == TrapKey::F1 ? KeyF1 : KeyF2)) {
      if (canDraw) trap.pressed = true;
      return true;
    }
  }
  return false;
}

void SetKeyTrap(TrapKey key, TrapHandler handler) { TrapOf(key).handler = handler; }

void KeyTrapOn(TrapKey key) {
  Trap& trap = TrapOf(key);
  trap.on = true;
  trap.held = false;
}

void KeyTrapOff(TrapKey key) {
  Trap& trap = TrapOf(key);
  trap.on = false;
  trap.held = false;
  trap.pressed = false;
}

void CheckKeyTraps() {
  if (EndRequested()) EndProgram();
  CountTrapCheck();
  const int due = PlaybackTrapsDue();
  // Bit 1 stands for F1 and bit 2 for F2, so 3 marks both.
  if (due & 1) TrapOf(TrapKey::F1).pressed = true;
  if (due & 2) TrapOf(TrapKey::F2).pressed = true;
  for (TrapKey key : {TrapKey::F1, TrapKey::F2}) {
    Trap& trap = TrapOf(key);
    // A press made while the trap is held stays marked and is served by a later check.
    if (!trap.on || trap.held || !trap.pressed || trap.handler == nullptr) continue;
    NoteTrap(key == TrapKey::F1 ? 1 : 2);
    trap.pressed = false;
    // Set before the call, so that a check made from within the handler cannot start it again.
    trap.held = true;
    trap.handler();
    if (trap.on) trap.held = false;
  }
}

void RequestEnd() { endRequested = 1; }
bool EndRequested() { return endRequested != 0; }

bool KeyTrapIsOn(TrapKey key) { return TrapOf(key).on; }
bool KeyTrapIsHeld(TrapKey key) { return TrapOf(key).held; }

void ResetKeyTrapsForTest() { keyTraps = KeyTrapState{}; }
