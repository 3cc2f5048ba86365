// Placeholder: replaced by the real implementation.
#include "game/play.h"
GameValues Game;
void PlayGame() {}
