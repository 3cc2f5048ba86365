// PC-speaker tones.
#pragma once

// Square wave. Waits until the tone before it has ended, then starts this
// one and returns while it sounds.
void PlayTone(long double frequency, long double ticks);

void ResetSpeakerForTest();
