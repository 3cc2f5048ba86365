// The command line and the end of the program.
#pragma once

#include <string>
#include <string_view>

// What followed the program's name, without the program's own "--" options,
// leading blanks removed, letters in capitals.
std::string CommandTail();
void SetCommandTail(std::string tail);

// Stops the program at once: writes what the run was asked to leave behind
// (screenshot, tone log), restores the terminal and exits.
[[noreturn]] void EndProgram();

// A start-up failure ends the program with exit status 1.
void MarkStartupFailure();
bool StartupFailed();

// A program started from the desktop has no terminal to show its start-up
// failure on, so the window backend repeats it in a message box: the text
// that the console showed (`transcript`), blank lines at either end left
// out. Empty when no box is wanted: no failure, or standard input or output
// is a terminal.
std::string StartupFailureBoxText(bool failed, bool inputIsTerminal, bool outputIsTerminal,
                                  std::string_view transcript);

// Run at EndProgram, in the order registered (used by the backends).
using ExitHook = void (*)();
void AddExitHook(ExitHook hook);

// From a signal handler: end the program at the next trap check.
void RequestEnd();
bool EndRequested();
