// The tone queue counted in samples: each tone at its exact sample, back to
// back, its phase restarting, a fade only where a tone meets silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/tone_queue.h"
#include "samples.h"

namespace {

constexpr long double BufferSeconds = static_cast<long double>(ToneBufferSamples) / ToneSampleRate;
constexpr long long Lead = ToneLeadSamples;

// Renders `buffers` device buffers, one every 5 ms from `start`.
std::vector<std::int16_t> Render(ToneQueue& queue, int buffers, long double start) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(buffers) * ToneBufferSamples);
  for (int b = 0; b < buffers; ++b)
    RenderTones(queue, samples.data() + static_cast<std::size_t>(b) * ToneBufferSamples, ToneBufferSamples,
                start + b * BufferSeconds);
  return samples;
}

long long Samples(long double ticks) { return std::llround(ticks / TicksPerSecond * ToneSampleRate); }

TEST(ToneQueue, AToneShorterThanABufferSoundsItsExactSamples) {
  ToneQueue queue;
  // 0.05 tick is 2.7 ms, 132 samples: the shortest tone of the game. Asked
  // for now, it sounds the lead (one buffer) later.
  AddTone(queue, 800, 10.0L, 0.05L / TicksPerSecond, 10.0L);
  const std::vector<std::int16_t> out = Render(queue, 3, 10.0L);
  const long long length = Samples(0.05L);
  ASSERT_EQ(length, 132);
  for (long long s = 0; s < static_cast<long long>(out.size()); ++s) {
    if (s >= Lead && s < Lead + length)
      ASSERT_EQ(SignOf(out[s]), SquareSign(s, Lead, 800)) << s;
    else
      ASSERT_EQ(out[s], 0) << s;
  }
  // Full strength inside, a short fade at both ends, against the clicks.
  EXPECT_EQ(std::abs(out[Lead + 60]), ToneAmplitude);
  EXPECT_LT(std::abs(out[Lead]), ToneAmplitude / 4);
  EXPECT_LT(std::abs(out[Lead + length - 1]), ToneAmplitude / 4);
}

TEST(ToneQueue, BackToBackTonesJoinWithoutAGapOrAFade) {
  ToneQueue queue;
  // As PlayTone queues them: each starts where the one before ends; the
  // second and third begin inside a buffer.
  const long double start = 50, ticks = 0.4L, seconds = ticks / TicksPerSecond;
  const double frequencies[3] = {200, 450, 700};
  for (int i = 0; i < 3; ++i) AddTone(queue, frequencies[i], start + i * seconds, seconds, start);
  const std::vector<std::int16_t> out = Render(queue, 16, start);
  // Ends counted from the start of the run: 1055, 2110, 3165 and not 1055 x 3.
  const long long ends[3] = {Lead + Samples(ticks), Lead + Samples(2 * ticks), Lead + Samples(3 * ticks)};
  EXPECT_EQ(ends[2] - Lead, 3165);
  long long from = Lead;
  for (int i = 0; i < 3; ++i) {
    for (long long s = from; s < ends[i]; ++s)
      ASSERT_EQ(SignOf(out[s]), SquareSign(s, from, frequencies[i])) << i << " " << s;
    from = ends[i];
  }
  for (long long s = ends[2]; s < static_cast<long long>(out.size()); ++s) ASSERT_EQ(out[s], 0) << s;
  // Where two tones meet, both are at full strength.
  for (long long s : {ends[0] - 1, ends[0], ends[1] - 1, ends[1]}) EXPECT_EQ(std::abs(out[s]), ToneAmplitude) << s;
}

TEST(ToneQueue, AToneAskedForAMomentLateStillFollowsOn) {
  // A busy machine let the program call a few milliseconds after the tone
  // before ended: no gap (a gap of a few samples is a click), same length.
  const long double seconds = 0.2L / TicksPerSecond;
  for (long double late : {0.002L, 0.006L, 0.0099L}) {
    ToneQueue queue;
    Render(queue, 1, 30);  // the device runs
    AddTone(queue, 400, 30.001L, seconds, 30.001L);
    AddTone(queue, 300, 30.001L + seconds + late, seconds, 30.001L + seconds + late);
    ASSERT_EQ(queue.tones.size(), 2u);
    EXPECT_EQ(queue.tones[1].start, queue.tones[0].end) << static_cast<double>(late);
    EXPECT_EQ(queue.tones[1].end - queue.tones[1].start, Samples(0.4L) - Samples(0.2L));
    EXPECT_FALSE(queue.tones[1].fadeIn);
  }
  // Later than that it was meant to come after a pause.
  ToneQueue queue;
  Render(queue, 1, 30);
  AddTone(queue, 400, 30.001L, seconds, 30.001L);
  AddTone(queue, 300, 30.001L + seconds + 0.012L, seconds, 30.001L + seconds + 0.012L);
  EXPECT_EQ(queue.tones[1].start - queue.tones[0].end, 576);
  EXPECT_TRUE(queue.tones[1].fadeIn);
  // And once the device has played the end of a tone, nothing can follow on.
  ToneQueue played;
  Render(played, 1, 30);
  AddTone(played, 400, 30.001L, seconds, 30.001L);
  Render(played, 5, 30 + BufferSeconds);  // 25 ms on: the tone is out
  AddTone(played, 300, 30.001L + seconds + 0.005L, seconds, 30.001L + seconds + 0.005L);
  EXPECT_GE(played.tones.back().start, played.rendered);
  EXPECT_TRUE(played.tones.back().fadeIn);
}

TEST(ToneQueue, AToneAfterSilenceStartsAtTheSampleOfItsTime) {
  ToneQueue queue;
  const long double t0 = 7;
  Render(queue, 3, t0);  // the device runs: 720 samples handed over, the last at t0 + 10 ms
  const long double handed = t0 + 2 * BufferSeconds;
  // 2 ms after that buffer went out: 96 samples into the buffer after the lead.
  AddTone(queue, 1000, handed + 0.002L, 0.001L, handed + 0.002L);
  const std::vector<std::int16_t> out = Render(queue, 2, handed + BufferSeconds);
  const long long at = Lead + 96;
  for (long long s = 0; s < at; ++s) ASSERT_EQ(out[s], 0) << s;
  for (long long s = at; s < at + 48; ++s) ASSERT_EQ(SignOf(out[s]), SquareSign(s, at, 1000)) << s;
  for (long long s = at + 48; s < static_cast<long long>(out.size()); ++s) ASSERT_EQ(out[s], 0) << s;

  // Two tones 30 ms apart (not back to back) keep that distance.
  ToneQueue spaced;
  Render(spaced, 1, t0);
  AddTone(spaced, 500, t0 + 0.001L, 0.002L, t0 + 0.001L);
  const std::vector<std::int16_t> first = Render(spaced, 3, t0 + BufferSeconds);
  AddTone(spaced, 500, t0 + 0.031L, 0.002L, t0 + 0.016L);
  const std::vector<std::int16_t> second = Render(spaced, 6, t0 + 4 * BufferSeconds);
  std::vector<std::int16_t> all(first);
  all.insert(all.end(), second.begin(), second.end());
  long long a = -1, b = -1;
  for (long long s = 0; s < static_cast<long long>(all.size()); ++s)
    if (all[s] != 0) {
      if (a < 0) a = s;
      if (s > a + 200 && b < 0) b = s;
    }
  EXPECT_EQ(b - a, 30 * ToneSampleRate / 1000);
}

TEST(ToneQueue, ALateToneNeverRewritesWhatTheDeviceHas) {
  ToneQueue queue;
  Render(queue, 4, 20);
  // A start already behind the device: it sounds from the next sample on,
  // for its whole length.
  AddTone(queue, 400, 19.0L, 0.01L, 20.02L);
  EXPECT_EQ(queue.tones.front().start, queue.rendered);
  EXPECT_EQ(queue.tones.front().end, queue.rendered + 480);
  const std::vector<std::int16_t> out = Render(queue, 3, 20.02L);
  for (int s = 0; s < 480; ++s) ASSERT_NE(out[s], 0) << s;
  for (int s = 480; s < 720; ++s) ASSERT_EQ(out[s], 0) << s;
}

TEST(ToneQueue, ZeroLengthToneIsSilentButKeepsTheRun) {
  ToneQueue queue;
  AddTone(queue, 300, 5, 0, 5);
  EXPECT_TRUE(queue.tones.empty());
  AddTone(queue, 300, 5, 0.002L, 5);
  const std::vector<std::int16_t> out = Render(queue, 2, 5);
  EXPECT_EQ(out[Lead - 1], 0);
  EXPECT_NE(out[Lead], 0);
  EXPECT_LT(std::abs(out[Lead]), ToneAmplitude / 4);  // after silence: faded in
  EXPECT_EQ(std::abs(out[Lead + 50]), ToneAmplitude);
  EXPECT_EQ(out[Lead + 96], 0);
}

TEST(ToneQueue, ProbeTellsWhenTheFirstSampleWasHandedOver) {
  ToneQueue queue;
  Render(queue, 1, 3);
  AddTone(queue, 600, 3.001L, 0.01L, 3.001L);
  EXPECT_LT(queue.probeDeliveredAt, 0);
  Render(queue, 1, 3 + BufferSeconds);
  EXPECT_LT(queue.probeDeliveredAt, 0);  // the lead: one more buffer
  Render(queue, 1, 3 + 2 * BufferSeconds);
  EXPECT_EQ(queue.probeDeliveredAt, 3 + 2 * BufferSeconds);
  EXPECT_NEAR(static_cast<double>(queue.probeDeliveredAt - queue.probeQueuedAt), 0.009, 1e-9);
}

}  // namespace
