// Runs game code inside the test process on the headless backend: a fresh
// screen, keyboard and speaker, and keys from a script.
#pragma once

#include <string_view>

// Resets the platform and installs a headless backend typing `script`.
// When the script is used up the next poll ends the process (use death
// tests for that) — end scripts with the keys the code under test needs.
void StartInProcess(std::string_view script = "", long double clock = 0, bool graphics = true);

// Sets WorkingDir to the build folder and loads the built font.
void LoadBuiltFont();

// The virtual time since StartInProcess, in seconds.
long double InProcessElapsed();
