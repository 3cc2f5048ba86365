// Placeholder: replaced by the real implementation.
#include "game/options.h"
GameOptionValues GameOptions;
void ChooseOptions() {}
