/*
 * Defines the shared values; sound is off at the start.
 */
#include "shared/game_values.h"

GameValues Game;
GameOptionValues GameOptions;
std::int16_t SoundOn = 0;
