// The PC speaker through SDL audio, fed from the tone queue.
#pragma once

#include <string>

#include "platform/tone_queue.h"

// The SDL audio device. Without one the game is silent and keeps its timing.
bool OpenToneOutput(std::string& why);
bool ToneOutputIsOpen();
void QueueToneOutput(long double frequency, long double start, long double seconds);
void CloseToneOutput();
// Seconds from the last QueueToneOutput to the moment its first sample was
// handed to the device; negative while it has not been yet.
long double LastToneLatency();
