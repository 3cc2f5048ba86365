// The command line and the end of the program.
#pragma once

#include <string>

// What followed the program's name, without the program's own "--" options,
// leading blanks removed, letters in capitals.
std::string CommandTail();
void SetCommandTail(std::string tail);

// Stops the program at once: writes what the run was asked to leave behind
// (screenshot, tone log), restores the terminal and exits.
[[noreturn]] void EndProgram();

// The exit status EndProgram gives (0 unless set).
void SetExitStatus(int status);

// A start-up failure ends the program with exit status 1.
void MarkStartupFailure();
bool StartupFailed();
