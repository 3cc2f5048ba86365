// Key codes as PollKey returns them: one character, or NUL and the key's
// scan-code character.
#pragma once

#include <string>

inline const std::string KeyEnter{"\r"};
inline const std::string KeyEscape{"\x1b"};
inline const std::string KeyBackspace{"\b"};
inline const std::string KeyTab{"\t"};
inline const std::string KeyUp{'\0', 'H'};
inline const std::string KeyDown{'\0', 'P'};
inline const std::string KeyLeft{'\0', 'K'};
inline const std::string KeyRight{'\0', 'M'};
inline const std::string KeyDelete{'\0', 'S'};
inline const std::string KeyHome{'\0', 'G'};
inline const std::string KeyEnd{'\0', 'O'};
inline const std::string KeyPageUp{'\0', 'I'};
inline const std::string KeyPageDown{'\0', 'Q'};
inline const std::string KeyInsert{'\0', 'R'};
inline const std::string KeyShiftTab{'\0', '\x0f'};
inline const std::string KeyF1{'\0', ';'};
inline const std::string KeyF2{'\0', '<'};
// Ctrl+Backspace types 127.
inline const std::string KeyCtrlBackspace{"\x7f"};

// F1 to F10 are scan codes 59 to 68; F11 and F12 came later, at 133, 134.
// Empty for any other number.
inline std::string FunctionKey(int n) {
  if (n >= 1 && n <= 10) return std::string{'\0', static_cast<char>(58 + n)};
  if (n == 11 || n == 12) return std::string{'\0', static_cast<char>(0x85 + n - 11)};
  return "";
}

// The keypad's digit and point keys with NumLock off are the cursor block's.
// `label` is what a key has printed on it, '0' to '9' or '.', whatever the
// backend calls the key; empty for the 5, which types nothing, and any other.
inline std::string KeypadCursorCode(char label) {
  switch (label) {
    case '8': return KeyUp;
    case '2': return KeyDown;
    case '4': return KeyLeft;
    case '6': return KeyRight;
    case '7': return KeyHome;
    case '1': return KeyEnd;
    case '9': return KeyPageUp;
    case '3': return KeyPageDown;
    case '0': return KeyInsert;
    case '.': return KeyDelete;
    default: return "";
  }
}
