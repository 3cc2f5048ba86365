/*
 * Turns a raw recording into samples and judges its tones by sign alone, so loudness plays no
 * part: Match scores an expected frequency, MeasuredFrequency finds one unaided.
 */
#include "samples.h"

#include <cmath>

#include "support/headless_run.h"

std::vector<std::int16_t> ReadSamples(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  // An odd last byte is dropped.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
  return samples;
}

int SignOf(std::int16_t sample) { return sample > 0 ? 1 : sample < 0 ? -1 : 0; }

int SquareSign(long long s, long long start, double frequency) {
  // floor keeps the phase in [0, 1) even for s before start.
  const double cycles = static_cast<double>(s - start) * frequency / RecordingRate;
  return cycles - std::floor(cycles) < 0.5 ? 1 : -1;
}

// Silence never agrees, as SquareSign is never 0; the caller must keep the range inside samples.
double Match(const std::vector<std::int16_t>& samples, long long start, long long length, double frequency) {
  long long agree = 0;
  for (long long s = start; s < start + length; ++s) agree += SignOf(samples[s]) == SquareSign(s, start, frequency);
  return length > 0 ? static_cast<double>(agree) / static_cast<double>(length) : 0;
}

double MeasuredFrequency(const std::vector<std::int16_t>& samples, long long from, long long to) {
  long long first = -1, last = -1, count = 0;
  for (long long s = from + 1; s < to; ++s)
    if (SignOf(samples[s - 1]) * SignOf(samples[s]) < 0) {
      if (first < 0) first = s;
      last = s;
      ++count;
    }
  // Changes at 100, 150 and 200 span two half periods: 2 * rate / (2 * 100), a period of 100
  // samples.
  return count < 2 ? 0 : (count - 1) * RecordingRate / (2.0 * static_cast<double>(last - first));
}
