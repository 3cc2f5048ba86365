#include "platform/keyboard.h"

#include <deque>

#include "platform/backend.h"
#include "platform/replay.h"

namespace {

// The BIOS keyboard buffer held 15 keys; further keys were dropped.
constexpr std::size_t QueueCapacity = 15;

struct KeyboardState {
  std::deque<std::string> queue;
};
KeyboardState keyboard;

}  // namespace

void TypeKey(std::string_view code) {
  if (code.empty()) return;
  if (PlaybackTakesKey(code)) return;
  if (TrapTakesKey(code, GraphicsScreenIsOpen())) return;
  if (keyboard.queue.size() < QueueCapacity) keyboard.queue.emplace_back(code);
}

std::string PollKey() {
  CheckKeyTraps();
  if (IsPlayingBack()) {
    PlaybackPump();
    CheckKeyTraps();
    return PlaybackPollKey();
  }
  Backend& backend = CurrentBackend();
  // Before the graphics screen the keys come from the text console.
  const bool graphics = GraphicsScreenIsOpen();
  if (keyboard.queue.empty()) {
    if (graphics) backend.Pump();
    else backend.ConsolePump();
  }
  // Looked at after every pump or none, so that a recorded game looks as
  // often as its playback.
  CheckKeyTraps();
  if (!keyboard.queue.empty()) {
    std::string key = std::move(keyboard.queue.front());
    keyboard.queue.pop_front();
    NotePoll(key, backend.Now());
    return key;
  }
  NotePoll("", 0);
  if (graphics) backend.Idle();
  else backend.ConsoleIdle();
  return "";
}

std::string WaitForKey() {
  std::string key;
  while ((key = PollKey()).empty()) {
  }
  return key;
}

void NoteNameEntry(int typed) {
  // A game played back types its own keys.
  if (!IsPlayingBack()) CurrentBackend().NameEntry(typed);
}

int QueuedKeyCount() { return static_cast<int>(keyboard.queue.size()); }

void ResetKeyboardForTest() {
  keyboard = KeyboardState{};
  ResetKeyTrapsForTest();
}
