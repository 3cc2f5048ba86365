// Placeholder: replaced by the real implementation.
#include "sound/sound.h"
std::int16_t SoundOn = 0;
void PlaySoundEffect(int) {}
void SwitchSound() {}
