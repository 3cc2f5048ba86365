// The eight sound effects and the F2 sound switch.
#pragma once

#include <cstdint>

extern std::int16_t SoundOn;  // 0 silent (at start), 1 audible

void PlaySoundEffect(int n);
void SwitchSound();
