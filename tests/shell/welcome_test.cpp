// The welcome screen: its texts, the sparkles and their timing, and the keys
// that end it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "shell/shell_pictures.h"
#include "shell/welcome.h"
#include "sound/sound.h"
#include "support/headless_run.h"
#include "support/recording_backend.h"

namespace {

constexpr long double Tick = 1 / 18.2L;

// The place whose sparkle matches `shot` with `frames` frames drawn; -1 when
// none does.
int PlaceOf(const Picture& shot, const Picture& texts, int frames) {
  for (int p = 0; p < 6; ++p)
    if (CountDifferences(shot, WithSparkle(texts, SparklePlaces[p], frames, false)) == 0) return p;
  return -1;
}

TEST(WelcomeRun, TextsThenOneSparkleGrowingFrameByFrameThenPaintedOver) {
  RunOptions run;
  // Frames come 4 ticks (0.22 s) apart from the start: the shots fall at
  // 0.1, 0.3, 1.0, 1.45 and 1.6 seconds.
  run.keys =
      "wait 0.1 shot none.png wait 0.2 shot one.png wait 0.7 shot four.png wait 0.45 shot six.png "
      "wait 0.15 shot painted.png x";
  const RunResult result = RunHeadless(run);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.tones.empty());
  const std::string dir = result.directory + "/";
  StartDrawing();
  const Picture texts = WelcomeTextsPicture();
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "none.png"), texts, "welcome-texts"));
  const int place = PlaceOf(ReadPicture(dir + "one.png"), texts, 1);
  ASSERT_GE(place, 0) << "no sparkle of one frame at any of the six places";
  const SparklePlace at = SparklePlaces[place];
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "four.png"), WithSparkle(texts, at, 4, false), "welcome-four-frames"));
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "six.png"), WithSparkle(texts, at, 6, false), "welcome-six-frames"));
  EXPECT_TRUE(SamePicture(ReadPicture(dir + "painted.png"), WithSparkle(texts, at, 7, true), "welcome-painted"));
  // Any key but Escape leads on to the menu.
  EXPECT_TRUE(SamePicture(result.screen, MenuPicture(1), "welcome-then-menu"));
  std::filesystem::remove_all(result.directory);
}

TEST(WelcomeRun, EscapeAsksAndNoGoesBackToTheSparkles) {
  RunOptions run;
  run.keys = "Esc shot asked.png n wait 0.3 shot going-on.png x";
  const RunResult result = RunHeadless(run);
  ASSERT_EQ(result.status, 0) << result.err;
  StartDrawing();
  const Picture texts = WelcomeTextsPicture();
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/asked.png"), WithQuitBox(texts), "welcome-asked"));
  EXPECT_GE(PlaceOf(ReadPicture(result.directory + "/going-on.png"), texts, 1), 0)
      << "the Escape ended the welcome screen, or the sparkles did not go on";
  EXPECT_TRUE(SamePicture(result.screen, MenuPicture(1), "welcome-escape-then-menu"));
  std::filesystem::remove_all(result.directory);
}

// Seeds the generator so that the first sparkle comes at place p (0..5).
void SeedForFirstPlace(int p) {
  for (int seed = 0; seed < 1000; ++seed) {
    SeedRandom(seed);
    if (FloorToInt32(static_cast<long double>(Random()) * 6) == p) {
      SeedRandom(seed);
      return;
    }
  }
  ADD_FAILURE() << "no seed gives place " << p;
}

struct YellowChange {
  long double seconds = 0;
  int yellow = 0;
  Picture screen;
};

TEST(Welcome, FramesFollowEachOtherAFifthOfASecondApart) {
  StartDrawing();
  const Picture texts = WelcomeTextsPicture();
  StartInProcess("wait 4 x");
  LoadBuiltFont();
  // The place beside "to:", where the sparkle crosses the text.
  SeedForFirstPlace(5);
  RecordingBackend watch;
  std::vector<YellowChange> changes;
  int yellow = 0;
  watch.onIdle = [&] {
    const int now = CountColourOnScreen(14);
    if (now != yellow) changes.push_back({InProcessElapsed(), now, Snapshot()});
    yellow = now;
  };
  ShowWelcome();
  EXPECT_GE(InProcessElapsed(), 4.0L) << "only the key ends the screen";
  // Frames 1 to 6 (the plus grows, then the cross), frame 7 painted over at
  // once, and the next sparkle.
  const int cycle[] = {5, 9, 17, 21, 29, 33, 0};
  ASSERT_GE(changes.size(), 14u);
  long double previous = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].yellow, cycle[i % 7]) << "change " << i;
    const long double gap = changes[i].seconds - previous;
    EXPECT_GE(gap, 0.2L) << "change " << i;
    EXPECT_LT(gap, 0.2L + Tick) << "change " << i;
    previous = changes[i].seconds;
  }
  EXPECT_TRUE(SamePicture(changes[5].screen, WithSparkle(texts, SparklePlaces[5], 6, false), "welcome-full-sparkle"));
  // Painting over blackens what the sparkle covered, text included.
  const Picture paintedOver = WithSparkle(texts, SparklePlaces[5], 7, true);
  EXPECT_GT(CountDifferences(paintedOver, texts), 0) << "the sparkle no longer crosses the text";
  EXPECT_TRUE(SamePicture(changes[6].screen, paintedOver, "welcome-painted-over"));
}

TEST(Welcome, KeyJustAfterThePaintingOverEndsItEvenEscape) {
  StartInProcess("wait 10 x");
  LoadBuiltFont();
  RecordingBackend watch;
  int yellow = 0;
  bool typed = false;
  // The poll right after the painting over is the first to see no yellow.
  watch.onPump = [&] {
    const int now = CountColourOnScreen(14);
    if (yellow == 33 && now == 0 && !typed) {
      TypeKey("\x1b");
      typed = true;
    }
    yellow = now;
  };
  ShowWelcome();
  EXPECT_TRUE(typed);
  EXPECT_LT(InProcessElapsed(), 7 * 4 * Tick + 0.01L);
  // The question never came: its page was never written.
  const Picture questionPage(PagePixels(4), PagePixels(4) + ScreenWidth * ScreenHeight);
  EXPECT_EQ(CountColour(questionPage, 0), ScreenWidth * ScreenHeight);
}

TEST(Welcome, AFrameDueDuringTheSoundBoxComesAtOnceAfterIt) {
  StartInProcess("wait 0.1 F2 wait 1 z wait 1 x");
  LoadBuiltFont();
  SetKeyTrap(TrapKey::F2, SwitchSound);
  KeyTrapOn(TrapKey::F2);
  RecordingBackend watch;
  long double boxClosed = -1, firstFrame = -1;
  watch.onPump = [&] {
    // The last poll of the box, the one that closes it.
    if (!KeyTrapIsOn(TrapKey::F2)) boxClosed = InProcessElapsed();
  };
  watch.onIdle = [&] {
    if (firstFrame < 0 && CountColourOnScreen(14) > 0) firstFrame = InProcessElapsed();
  };
  ShowWelcome();
  SoundOn = 0;
  // The box was open from 0.1 s to past 1.1 s; the frame due at 0.22 s
  // follows at once.
  EXPECT_GT(boxClosed, 1.1L);
  EXPECT_GE(firstFrame, boxClosed);
  EXPECT_LT(firstFrame, boxClosed + 0.005L);
}

}  // namespace
