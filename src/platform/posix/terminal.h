// Keys of the text phase, read from the terminal before the graphics screen
// opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Types what the terminal has been given since the last call (TypeKey). The
// terminal is put into raw mode on the first call and stays so until
// RestoreTerminal. Without a terminal to read (standard input redirected, or
// the program in the background) it types Enter, so that a wait for a key
// ends at once instead of hanging. Returns how many keys it typed.
int PumpTerminalKeys();

// The text console on standard output: text as it comes; clearing it
// (escape codes only when it is a terminal: a redirected output is left
// alone).
void TerminalWrite(std::string_view text);
void TerminalClear();

// Waits up to `seconds` for input on the terminal (or just sleeps).
void WaitForTerminal(long double seconds);

// Puts the terminal back as it was. Safe to call at any time, repeatedly,
// and from a signal handler.
void RestoreTerminal();

// Bytes read from a terminal into key codes: escape sequences of the cursor
// and function keys become their two-character codes, Delete (127) becomes
// Backspace, text becomes code page 437. Bytes of an escape sequence or a
// UTF-8 character that has not fully arrived stay in `pending` unless
// `final` says no more is coming (a lone Escape is then the Escape key).
std::vector<std::string> TerminalKeyCodes(std::string& pending, bool final);
