// The quit question: its answers, the keys it drops, the traps, the decay
// and the end of the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "shell/quit/quit.h"
#include "shell/shell_pictures.h"
#include "support/headless_run.h"
#include "support/recording_backend.h"

namespace {

struct {
  int f1 = 0;
  int f2 = 0;
} handlerRuns;
void CountF1() { ++handlerRuns.f1; }
void CountF2() { ++handlerRuns.f2; }

// Starts in-process with both traps bound, and something on the screen for
// the question to cover and give back.
void Begin(const std::string& script, bool trapsOn) {
  StartInProcess(script);
  LoadBuiltFont();
  handlerRuns = {};
  SetKeyTrap(TrapKey::F1, CountF1);
  SetKeyTrap(TrapKey::F2, CountF2);
  if (trapsOn) {
    KeyTrapOn(TrapKey::F1);
    KeyTrapOn(TrapKey::F2);
  }
  for (int i = 0; i < 3000; ++i) SetPixel((i * 53) % ScreenWidth, (i * 29) % ScreenHeight, 1 + i % 15);
  FillBox(90, 80, 140, 120, 12);
}

std::string NextKey() {
  for (;;) {
    std::string key = PollKey();
    if (!key.empty()) return key;
  }
}

TEST(Quit, NoGivesTheScreenBackWithBothTrapsOn) {
  const struct {
    const char* script;
    const char* waiting;  // typed before the question appears
    bool trapsOnBefore;
  } cases[] = {
      {"n q", "", true},
      {"N q", "", false},
      {"q", "n", true},  // a key already waiting is the answer
      {"x Enter Esc F1 F2 Up Del Backspace 1 n q", "", true},  // everything else is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " / waiting \"" + c.waiting + "\"");
    Begin(c.script, c.trapsOnBefore);
    const Picture before = Snapshot();
    const Picture asking = WithQuitBox(before);
    PaintPicture(before);
    if (*c.waiting != '\0') TypeKey(c.waiting);
    RecordingBackend watch;
    int polls = 0, trapsOnWhileAsking = 0;
    bool boxShown = true;
    watch.onPump = [&] {
      ++polls;
      trapsOnWhileAsking += KeyTrapIsOn(TrapKey::F1) + KeyTrapIsOn(TrapKey::F2);
      boxShown = boxShown && CountDifferences(Snapshot(), asking) == 0;
    };
    ConfirmQuit();
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(trapsOnWhileAsking, 0);
    EXPECT_EQ(NextKey(), "q");  // the question ended at the "n"
    EXPECT_TRUE(SamePicture(Snapshot(), before, "quit-no"));
    EXPECT_TRUE(KeyTrapIsOn(TrapKey::F1));
    EXPECT_TRUE(KeyTrapIsOn(TrapKey::F2));
    EXPECT_EQ(handlerRuns.f1 + handlerRuns.f2, 0);
    EXPECT_TRUE(watch.tones.empty());
  }
}

TEST(Quit, YesLetsTheScreenDecayUntilAnyKeyThenEnds) {
  const struct {
    const char* answer;
    bool waiting;
    const char* endKey;
  } cases[] = {{"y", false, "k"}, {"Y", true, "F1"}, {"y", true, "F2"}, {"Y", false, "Esc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.waiting ? " waiting, then " : ", then ") + c.endKey);
    const std::string folder = MakeTempDir();
    // Keys after the end key would be typed only if the program went on.
    const std::string script = std::string(c.waiting ? "" : c.answer) + " " + c.endKey + " shot " + folder + "/never.png";
    EXPECT_EXIT(
        {
          ExpectProgramEnd();
          Begin(script, true);
          if (c.waiting) TypeKey(c.answer);
          ConfirmQuit();
          _exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(folder + "/never.png"));
    std::filesystem::remove_all(folder);
  }
}

TEST(Quit, DecayVariantsActOnOnePixel) {
  struct Change {
    int dx, dy, colour;
  };
  const struct {
    int variant;
    int centre;  // colour of the chosen pixel; its surroundings are 7
    std::vector<Change> changes;
  } cases[] = {
      {1, 12, {{0, 1, 12}, {0, 2, 12}, {0, 3, 12}}},
      {1, 0, {}},
      {2, 12, {}},
      {2, 0, {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}}},
      {3, 12, {{-1, 0, 12}, {1, 0, 12}, {0, -1, 0}, {0, 1, 0}, {0, 0, 0}}},
      {3, 0, {}},
      {4, 12, {}},
      {4, 0, {{-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
              {0, -3, 0}, {0, -2, 0}, {0, -1, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}}},
      {5, 12, {{-1, 0, 12}, {1, 0, 12}, {0, -1, 12}, {0, 1, 12}}},
      {5, 0, {}},
  };
  constexpr int cx = 50, cy = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant) + ", centre colour " + std::to_string(c.centre));
    StartInProcess();
    FillBox(cx - 5, cy - 5, cx + 5, cy + 5, 7);
    SetPixel(cx, cy, c.centre);
    const Picture start = Snapshot();
    for (const Change& change : c.changes) SetPixel(cx + change.dx, cy + change.dy, change.colour);
    const Picture expected = Snapshot();
    PaintPicture(start);
    DecayStep(c.variant, cx, cy);
    EXPECT_TRUE(SamePicture(Snapshot(), expected, "decay-" + std::to_string(c.variant)));
  }
  // At the edges the lines are clipped.
  StartInProcess();
  SetPixel(319, 199, 5);
  DecayStep(1, 319, 199);
  DecayStep(4, 0, 0);
  EXPECT_EQ(GetPixel(319, 199), 5);
  EXPECT_EQ(CountColour(Snapshot(), 5), 1);
}

TEST(QuitRun, YesDecaysSilentlyAndAKeyEndsTheProgramWithStatus0) {
  RunOptions run;
  // Sound on first: the question itself plays nothing.
  run.keys = "x F2 z Esc shot asked.png y shot decaying.png wait 3 shot decayed.png k shot never.png";
  const RunResult result = RunHeadless(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.tones.size(), 10u) << "only the sweep of F2";
  EXPECT_FALSE(std::filesystem::exists(result.directory + "/never.png"));
  StartDrawing();
  const Picture asked = WithQuitBox(MenuPicture(1));
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/asked.png"), asked, "quit-run-asked"));
  // Seen at the first poll of the decay, after one pass: at most 13 pixels
  // may have changed.
  const Picture decaying = ReadPicture(result.directory + "/decaying.png");
  EXPECT_TRUE(SamePicture(decaying, WithPressAnyKey(asked), "quit-run-press-any-key", 13));
  const Picture decayed = ReadPicture(result.directory + "/decayed.png");
  EXPECT_GT(CountDifferences(decayed, decaying), 0);
  // The screen is not restored at the end.
  EXPECT_TRUE(SamePicture(result.screen, decayed, "quit-run-end"));
  std::filesystem::remove_all(result.directory);
}

}  // namespace
