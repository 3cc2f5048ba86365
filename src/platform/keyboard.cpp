#include "platform/keyboard.h"

#include <deque>

#include "platform/backend.h"
#include "platform/program.h"
#include "platform/screen.h"

namespace {

// The BIOS keyboard buffer held 15 keys; further keys were dropped.
constexpr std::size_t QueueCapacity = 15;

struct Trap {
  TrapHandler handler = nullptr;
  bool on = false;
  bool held = false;
  bool pressed = false;
};

struct KeyboardState {
  std::deque<std::string> queue;
  Trap traps[2];
};
KeyboardState keyboard;

Trap& TrapOf(TrapKey key) { return keyboard.traps[key == TrapKey::F1 ? 0 : 1]; }

}  // namespace

void TypeKey(std::string_view code) {
  if (code.empty()) return;
  for (TrapKey key : {TrapKey::F1, TrapKey::F2}) {
    Trap& trap = TrapOf(key);
    if (trap.on && code == (key == TrapKey::F1 ? KeyF1 : KeyF2)) {
      // Before the graphics screen exists a handler could not draw; such a
      // press is dropped.
      if (GraphicsScreenIsOpen()) trap.pressed = true;
      return;
    }
  }
  if (keyboard.queue.size() < QueueCapacity) keyboard.queue.emplace_back(code);
}

std::string PollKey() {
  CheckKeyTraps();
  if (keyboard.queue.empty()) {
    CurrentBackend().Pump();
    CheckKeyTraps();
  }
  if (!keyboard.queue.empty()) {
    std::string key = std::move(keyboard.queue.front());
    keyboard.queue.pop_front();
    return key;
  }
  CurrentBackend().Idle();
  return "";
}

std::string WaitForKey() {
  std::string key;
  while ((key = PollKey()).empty()) {
  }
  return key;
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
  for (TrapKey key : {TrapKey::F1, TrapKey::F2}) {
    Trap& trap = TrapOf(key);
    if (!trap.on || trap.held || !trap.pressed || trap.handler == nullptr) continue;
    trap.pressed = false;
    trap.held = true;
    trap.handler();
    if (trap.on) trap.held = false;
  }
}

bool KeyTrapIsOn(TrapKey key) { return TrapOf(key).on; }
bool KeyTrapIsHeld(TrapKey key) { return TrapOf(key).held; }
int QueuedKeyCount() { return static_cast<int>(keyboard.queue.size()); }

void ResetKeyboardForTest() { keyboard = KeyboardState{}; }
