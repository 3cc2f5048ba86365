// Recorded tones read back: the samples of a recording that SDL's disk
// driver wrote (16-bit signed, least significant byte first, one channel,
// at the rate the window backend asks for), and the square waves in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tone_queue.h"

constexpr double RecordingRate = ToneSampleRate;  // samples a second

std::vector<std::int16_t> ReadSamples(const std::string& path);

// 1, -1, or 0 for silence.
int SignOf(std::int16_t sample);

// The square wave that a tone from sample `start` has at sample s: high for
// the first half of every period, counted from the tone's own start.
int SquareSign(long long s, long long start, double frequency);

// How well `length` samples from `start` match a square wave of this
// frequency whose first period begins there (the fraction that agree; 0
// for no samples).
double Match(const std::vector<std::int16_t>& samples, long long start, long long length, double frequency);

// The frequency from the sign changes inside [from, to): half a period
// between two of them. Also serves a tone shorter than two periods; 0 with
// fewer than two changes.
double MeasuredFrequency(const std::vector<std::int16_t>& samples, long long from, long long to);
