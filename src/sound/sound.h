// The eight sound effects and the F2 sound switch.
#pragma once

#include "shared/game_values.h"

void PlaySoundEffect(int n);
void SwitchSound();
