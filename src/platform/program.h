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

// For a harness that lets the program end inside its own process: called
// by EndProgram with the exit status in place of exiting. It must not
// return (the harness throws an exception of its own, caught where it
// started the program); should it return, the program exits after all.
// nullptr: exit as always.
using EndHandler = void (*)(int status);
void SetEndHandler(EndHandler handler);
// For tests and harnesses: no exit hooks, not ending, status 0, no command
// tail; the end handler stays.
void ResetProgramForTest();

// Run at EndProgram, in the order registered, before the backend shuts
// down: what the run must leave behind (a recording, a screenshot).
using ExitHook = void (*)();
void AddExitHook(ExitHook hook);

// The exit status EndProgram gives (0 unless set).
void SetExitStatus(int status);

// A start-up failure ends the program with exit status 1.
void MarkStartupFailure();
bool StartupFailed();
