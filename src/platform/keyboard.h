// Keys as the PC's BIOS gave them: one character, or NUL and a scan-code
// character; a queue of 15; and the F1/F2 key traps.
#pragma once

#include <string>
#include <string_view>

std::string PollKey();
// Polls until a key comes, and returns it.
std::string WaitForKey();

enum class TrapKey { F1, F2 };
using TrapHandler = void (*)();

void SetKeyTrap(TrapKey key, TrapHandler handler);
void KeyTrapOn(TrapKey key);
void KeyTrapOff(TrapKey key);
void CheckKeyTraps();

// Key codes of the two-character keys, as PollKey returns them.
inline const std::string KeyUp{'\0', 'H'};
inline const std::string KeyDown{'\0', 'P'};
inline const std::string KeyLeft{'\0', 'K'};
inline const std::string KeyRight{'\0', 'M'};
inline const std::string KeyDelete{'\0', 'S'};
inline const std::string KeyF1{'\0', ';'};
inline const std::string KeyF2{'\0', '<'};

// Backend side: a key was typed. F1 and F2 go to their trap while it is on;
// other keys join the queue unless it already holds 15.
void TypeKey(std::string_view code);

// For tests.
bool KeyTrapIsOn(TrapKey key);
bool KeyTrapIsHeld(TrapKey key);
int QueuedKeyCount();
void ResetKeyboardForTest();  // empty queue, traps off and unbound
