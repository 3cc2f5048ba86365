// PlayTone through the window backend to SDL's audio device, recorded by
// SDL's disk driver and checked from the samples: each tone's frequency and
// length, and no gap between tones played back to back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "own_display.h"
#include "samples.h"
#include "platform/clock.h"
#include "platform/sdl/audio.h"
#include "platform/speaker.h"
#include "support/headless_run.h"

namespace {

constexpr long long Millisecond = 48;

using ToneOutputTest = InProcessWindow;

TEST_F(ToneOutputTest, TonesReachTheDeviceAtTheirFrequencyLengthAndBackToBack) {
  const std::string directory = MakeTempDir();
  const std::string file = directory + "/tones.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  Open();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  ASSERT_TRUE(ToneOutputIsOpen());

  // The lengths and frequencies of the game's effects, the shortest (0.05
  // tick, 2.7 ms) far below a buffer.
  struct Tone {
    double frequency, ticks;
  };
  const Tone tones[] = {{400, 0.2},  {300, 0.2},  {800, 0.05}, {2000, 0.1},
                        {1700, 0.4}, {200, 0.4},  {950, 0.05}, {450, 0.1}};
  for (const Tone& tone : tones) PlayTone(tone.frequency, tone.ticks);
  backend_->WaitUntil(backend_->Now() + 0.1L);  // the last tone ends and is written
  backend_->Shutdown();
  backend_.reset();

  const std::vector<std::int16_t> samples = ReadSamples(file);
  long long first = -1, end = -1;
  for (long long s = 0; s < static_cast<long long>(samples.size()); ++s)
    if (samples[s] != 0) {
      if (first < 0) first = s;
      end = s + 1;
    }
  ASSERT_GE(first, 0) << "nothing was heard";

  // Back to back: not one silent sample from the first tone to the last.
  for (long long s = first; s < end; ++s) ASSERT_NE(samples[s], 0) << "a gap at " << (s - first) / RecordingRate << " s";

  // Each tone where the lengths before it put it, within a millisecond;
  // found where a square wave of its frequency starts its first period.
  double ticksBefore = 0, ticksInAll = 0;
  for (const Tone& tone : tones) ticksInAll += tone.ticks;
  std::vector<long long> starts;
  for (const Tone& tone : tones) {
    const long long nominal = first + std::llround(ticksBefore / 18.2 * RecordingRate);
    const long long length = std::llround(tone.ticks / 18.2 * RecordingRate);
    long long best = nominal;
    double bestMatch = -1;
    for (long long c = std::max(first, nominal - 2 * Millisecond); c <= nominal + 2 * Millisecond; ++c) {
      const double m = Match(samples, c, std::min(length, end - c), tone.frequency);
      if (m > bestMatch) bestMatch = m, best = c;
    }
    EXPECT_GE(bestMatch, 0.97) << tone.frequency << " Hz";
    EXPECT_LE(std::llabs(best - nominal), Millisecond) << tone.frequency << " Hz starts " << (best - nominal) << " samples off";
    starts.push_back(best);
    ticksBefore += tone.ticks;
  }
  starts.push_back(end);
  EXPECT_LE(std::llabs(end - first - std::llround(ticksInAll / 18.2 * RecordingRate)), Millisecond);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const double seconds = static_cast<double>(starts[i + 1] - starts[i]) / RecordingRate;
    EXPECT_NEAR(seconds, tones[i].ticks / 18.2, 0.001) << tones[i].frequency << " Hz";
    const double frequency = MeasuredFrequency(samples, starts[i], starts[i + 1]);
    EXPECT_NEAR(frequency, tones[i].frequency, tones[i].frequency * 0.03) << "tone " << i;
  }
}

TEST_F(ToneOutputTest, WithoutADeviceTheGameKeepsItsTiming) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  Open();
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_FALSE(ToneOutputIsOpen());
  // Three tones of 0.4 tick: the third call returns when the second ends,
  // 44 ms after the first call.
  const long double start = backend_->Now();
  PlayTone(300, 0.4L);
  PlayTone(300, 0.4L);
  PlayTone(300, 0.4L);
  const long double elapsed = backend_->Now() - start;
  EXPECT_GE(elapsed, 0.8L / TicksPerSecond);
  EXPECT_LT(elapsed, 0.8L / TicksPerSecond + 0.01L);
}

}  // namespace
