// The eight effects through the speaker, and the F2 switch, in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "sound_box.h"
#include "support/in_process.h"
#include "support/pictures.h"
#include "support/recording_backend.h"
#include "text/text.h"

namespace {

struct Tone {
  int frequency = 0;
  long double ticks = 0;
};

std::vector<Tone> Sweep(int first, int last, int step, long double ticks) {
  std::vector<Tone> tones;
  for (int f = first; step > 0 ? f <= last : f >= last; f += step) tones.push_back({f, ticks});
  return tones;
}

std::vector<Tone> Rising() { return Sweep(200, 2000, 200, 0.1L); }
std::vector<Tone> Falling() { return Sweep(2000, 200, -200, 0.1L); }

std::vector<Tone> Join(std::vector<Tone> a, const std::vector<Tone>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Compares what the speaker was given with the expected tones, and checks
// that they were placed back to back.
void ExpectTones(const std::vector<RecordedTone>& got, const std::vector<Tone>& expected, const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::lround(got[i].frequency), expected[i].frequency) << what << ", tone " << i;
    EXPECT_NEAR(got[i].seconds, expected[i].ticks / 18.2L, 1e-9L) << what << ", tone " << i;
    if (i > 0) {
      EXPECT_NEAR(got[i].start, got[i - 1].start + got[i - 1].seconds, 1e-9L) << what << ", tone " << i;
    }
  }
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override { SoundOn = 0; }
  void TearDown() override { SoundOn = 0; }
};

TEST_F(Sound, EachEffectPlaysItsTonesInOrder) {
  const struct {
    int n;
    std::vector<Tone> tones;
  } effects[] = {
      {1, {{300, 0.1L}}},
      {2, {{400, 0.2L}, {300, 0.2L}}},
      {3, Falling()},
      {4, Rising()},
      {5, {{800, 0.05L}}},
      {6, {{400, 0.2L}, {800, 0.4L}}},
      {7, {{200, 0.4L}, {450, 0.4L}, {700, 0.4L}, {950, 0.4L}, {1200, 0.4L}, {1450, 0.4L}, {1700, 0.4L}}},
      {8, Sweep(1700, 200, -125, 0.4L)},
      {0, {}},
      {9, {}},
      {-1, {}},
  };
  ASSERT_EQ(effects[7].tones.size(), 13u);
  for (const auto& effect : effects) {
    StartInProcess();
    RecordingBackend speaker;
    SoundOn = 1;
    PlaySoundEffect(effect.n);
    const std::string what = "effect " + std::to_string(effect.n);
    ExpectTones(speaker.tones, effect.tones, what);
    // It returns as the last tone starts; that tone sounds on meanwhile.
    const long double lastStart = speaker.tones.empty() ? 0 : speaker.tones.back().start;
    EXPECT_NEAR(InProcessElapsed(), lastStart, 1e-9L) << what;
  }
}

TEST_F(Sound, SilentAndInstantWhileSwitchedOff) {
  StartInProcess();
  RecordingBackend speaker;
  for (int n = 1; n <= 8; ++n) PlaySoundEffect(n);
  EXPECT_TRUE(speaker.tones.empty());
  EXPECT_EQ(InProcessElapsed(), 0);
}

// In-process with the F2 trap bound as at start-up, and something on the
// screen for the message to cover and give back.
void BeginSwitch(const char* script) {
  StartInProcess(script);
  LoadBuiltFont();
  SetKeyTrap(TrapKey::F2, SwitchSound);
  KeyTrapOn(TrapKey::F2);
  for (int i = 0; i < 4000; ++i) SetPixel((i * 37) % ScreenWidth, (i * 11) % ScreenHeight, i % 16);
  DrawText(100, 95, "half a line", 12, 0);
}

// Polls as a waiting screen does, until "q" comes.
void WaitForQ() {
  while (PollKey() != "q") {
  }
}

TEST_F(Sound, FirstPressRisesAndSaysOnSecondFallsAndSaysOff) {
  BeginSwitch("F2 z F2 z q");
  const Picture before = Snapshot();
  RecordingBackend speaker;
  std::vector<Picture> atPolls;  // the screen whenever the program waits for a key
  std::vector<std::int16_t> switchAtPolls;
  speaker.onPump = [&] {
    atPolls.push_back(Snapshot());
    switchAtPolls.push_back(SoundOn);
  };
  WaitForQ();
  ExpectTones(speaker.tones, Join(Rising(), Falling()), "two presses");
  EXPECT_EQ(SoundOn, 0);
  EXPECT_TRUE(KeyTrapIsOn(TrapKey::F2));
  EXPECT_FALSE(KeyTrapIsHeld(TrapKey::F2));
  // Polls: before F2, in the ON box, between, in the OFF box, after.
  ASSERT_EQ(atPolls.size(), 5u);
  EXPECT_EQ(switchAtPolls, (std::vector<std::int16_t>{0, 1, 1, 0, 0}));
  const Picture after = Snapshot();
  EXPECT_TRUE(SamePicture(atPolls[0], before, "sound-before"));
  EXPECT_TRUE(SamePicture(atPolls[1], WithSoundBox(before, "Sound is now [ON]"), "sound-on-box"));
  EXPECT_TRUE(SamePicture(atPolls[2], before, "sound-between"));
  EXPECT_TRUE(SamePicture(atPolls[3], WithSoundBox(before, "Sound is now [OFF]"), "sound-off-box"));
  EXPECT_TRUE(SamePicture(after, before, "sound-after"));
}

TEST_F(Sound, F2InsideTheBoxOnlyClosesIt) {
  BeginSwitch("F2 F2 q");
  RecordingBackend speaker;
  WaitForQ();
  ExpectTones(speaker.tones, Rising(), "one switch");
  EXPECT_EQ(SoundOn, 1);
  EXPECT_TRUE(KeyTrapIsOn(TrapKey::F2));
}

TEST_F(Sound, EffectInterruptedBetweenTonesPlaysOnToItsEnd) {
  BeginSwitch("z");
  RecordingBackend speaker;
  SoundOn = 1;
  // F2 goes down while the third tone of the game-over sweep sounds.
  speaker.onTone = [&](const RecordedTone&) {
    if (speaker.tones.size() == 3) TypeKey(KeyF2);
  };
  PlaySoundEffect(8);
  const std::vector<Tone> gameOver = Sweep(1700, 200, -125, 0.4L);
  std::vector<Tone> expected(gameOver.begin(), gameOver.begin() + 3);
  expected = Join(Join(expected, Falling()), std::vector<Tone>(gameOver.begin() + 3, gameOver.end()));
  ExpectTones(speaker.tones, expected, "interrupted sweep");
  EXPECT_EQ(SoundOn, 0);
  // The next effect follows the new setting.
  const std::size_t heard = speaker.tones.size();
  PlaySoundEffect(1);
  EXPECT_EQ(speaker.tones.size(), heard);
}

struct {
  int runs = 0;
  bool soundTrapOn = true;
} viewer;

// Opens over the sound message as the description viewer would.
void FakeViewer() {
  ++viewer.runs;
  viewer.soundTrapOn = KeyTrapIsOn(TrapKey::F2);
  CopyPage(0, 1);
  FillBox(0, 0, 319, 199, 3);
  while (PollKey().empty()) {
  }
  CopyPage(1, 0);
}

TEST_F(Sound, HelpCanOpenOverTheMessage) {
  BeginSwitch("F2 F1 v z q");
  const Picture before = Snapshot();
  SetKeyTrap(TrapKey::F1, FakeViewer);
  KeyTrapOn(TrapKey::F1);
  viewer = {};
  RecordingBackend speaker;
  std::vector<Picture> atPolls;
  speaker.onPump = [&] { atPolls.push_back(Snapshot()); };
  WaitForQ();
  EXPECT_EQ(viewer.runs, 1);
  EXPECT_FALSE(viewer.soundTrapOn);
  // Polls: before, box (F1 comes), viewer ("v"), box again ("z"), after.
  ASSERT_EQ(atPolls.size(), 5u);
  EXPECT_TRUE(SamePicture(atPolls[3], WithSoundBox(before, "Sound is now [ON]"), "box-after-help"));
  EXPECT_TRUE(SamePicture(atPolls[4], before, "after-help-and-box"));
}

}  // namespace
