#pragma once

// The start-up sequence: traps, data directory, shapes, font, random seed,
// graphics screen, start counter, welcome screen, main menu. Never returns.
[[noreturn]] void StartUp();

// F1 shows the description and F2 switches the sound, from anywhere.
void SetUpKeyTraps();
