// Runs game code inside the test process on the headless backend: a fresh
// screen, keyboard and speaker, and keys from a script.
#pragma once

#include <string_view>

// Resets the platform and installs a headless backend typing `script`.
// When the script is used up the next poll ends the program — end scripts
// with the keys the code under test needs. A run that ends would exit with
// status 0, which the test runner takes for a pass: so an end of the
// program fails the process (status 3, and a line on stderr) unless the
// test said it expects one (ExpectProgramEnd, in the death test's child).
void StartInProcess(std::string_view script = "", long double clock = 0, bool graphics = true);
void ExpectProgramEnd();

// Sets WorkingDir to the build folder and loads the built font.
void LoadBuiltFont();

// The virtual time since StartInProcess, in seconds.
long double InProcessElapsed();
