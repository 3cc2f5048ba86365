// The main menu: its pictures, keys and sounds, in headless runs of the
// program, and the full redraw after a game, in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/play.h"
#include "platform/platform.h"
#include "shared/choice_texts.h"
#include "shell/main_menu.h"
#include "shell/shell_pictures.h"
#include "support/headless_run.h"
#include "support/recording_backend.h"

namespace {

// Each line must read as start, whole-number frequency and ticks. A line that doesn't fails the
// test but is skipped, so the list returned can be shorter than the input. The start and ticks are
// read only to check the form.
std::vector<int> Frequencies(const std::vector<std::string>& toneLines) {
  std::vector<int> frequencies;
  for (const std::string& line : toneLines) {
    long double start = 0, ticks = 0;
    int frequency = 0;
    if (std::sscanf(line.c_str(), "%Lf %d %Lf", &start, &frequency, &ticks) == 3) frequencies.push_back(frequency);
    else ADD_FAILURE() << "tone line \"" << line << "\"";
  }
  return frequencies;
}

// The ten tones expected when F2 and z turn the sound on, 200 to 2000 in steps of 200. Turning it
// off gives the same tones in reverse.
std::vector<int> RisingSweep() { return {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000}; }

// The first list is taken by value, so the caller's copy stays as it was.
std::vector<int> Then(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the program through the welcome screen ("x") and then `menuKeys`.
RunResult RunMenu(const std::string& menuKeys) {
  RunOptions run;
  run.keys = "x " + menuKeys;
  return RunHeadless(run);
}

// Reads from the run's own directory, so it has to come before the test's remove_all.
Picture Shot(const RunResult& result, const std::string& file) { return ReadPicture(result.directory + "/" + file); }

TEST(MenuRun, HighlightFollowsTheArrowsSilently) {
  // The highlight does not wrap: Up on item 1 stays on 1, and Down on item 4 stays on 4.
  const RunResult result = RunMenu(
      "shot m1.png Up shot up-on-1.png Down shot m2.png Down shot m3.png Down shot m4.png "
      "Down shot down-on-4.png Up shot back-to-3.png");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.tones.empty()) << "no sound before the first F2";
  const struct {
    const char* file;
    int selection;
  } shots[] = {{"m1.png", 1}, {"up-on-1.png", 1}, {"m2.png", 2},          {"m3.png", 3},
               {"m4.png", 4}, {"down-on-4.png", 4}, {"back-to-3.png", 3}};
  StartDrawing();
  for (const auto& shot : shots)
    EXPECT_TRUE(SamePicture(Shot(result, shot.file), MenuPicture(shot.selection), std::string("menu-") + shot.file));
  // Reached only if the ASSERT above held, so a run that ended badly leaves its directory behind
  // to look at.
  std::filesystem::remove_all(result.directory);
}

TEST(MenuRun, ArrowsSoundOnlyWhenTheHighlightMovesOtherKeysOnlyRedraw) {
  // Up on item 1 and Down on item 4 are silent; the other keys mean nothing
  // here, digits outside 1 to 4 included.
  const RunResult result = RunMenu("F2 z Up Down Down Down Down Up a Backspace F3 Left Del Tab 0 5 9 shot end.png");
  ASSERT_EQ(result.status, 0) << result.err;
  // One 300 for each real move: 1 to 2, 2 to 3, 3 to 4, then Up from 4 to 3. The first Up and the
  // fourth Down add nothing, which also leaves item 3 for the picture below.
  EXPECT_EQ(Frequencies(result.tones), Then(RisingSweep(), {300, 300, 300, 300}));
  StartDrawing();
  EXPECT_TRUE(SamePicture(Shot(result, "end.png"), MenuPicture(3), "menu-other-keys"));
  std::filesystem::remove_all(result.directory);
}

TEST(MenuRun, EnterPlaysEffect2ThenRunsTheItem) {
  const RunResult result = RunMenu("F2 z Down Down Down Enter shot asked.png n shot back.png");
  ASSERT_EQ(result.status, 0) << result.err;
  // Three moves down to item 4 give 300 each; Enter then adds 400 and 300. Answering n adds no
  // tone.
  EXPECT_EQ(Frequencies(result.tones), Then(RisingSweep(), {300, 300, 300, 400, 300}));
  StartDrawing();
  const Picture menu = MenuPicture(4);
  EXPECT_TRUE(SamePicture(Shot(result, "asked.png"), WithQuitBox(menu), "menu-enter-on-4"));
  EXPECT_TRUE(SamePicture(Shot(result, "back.png"), menu, "menu-after-no"));
  std::filesystem::remove_all(result.directory);
}

TEST(MenuRun, EscapeAndFourAskToQuitAndNoBringsTheMenuBack) {
  for (const char* key : {"Esc", "4"}) {
    // The Down puts the highlight on item 2 first, so the pictures show that pressing 4 asks the
    // question without moving the highlight to item 4.
    const RunResult result = RunMenu(std::string("Down ") + key + " shot asked.png n shot back.png");
    ASSERT_EQ(result.status, 0) << result.err;
    StartDrawing();
    const Picture menu = MenuPicture(2);
    EXPECT_TRUE(SamePicture(Shot(result, "asked.png"), WithQuitBox(menu), std::string("menu-quit-") + key));
    EXPECT_TRUE(SamePicture(Shot(result, "back.png"), menu, std::string("menu-back-") + key));
    EXPECT_TRUE(result.tones.empty()) << key;
    std::filesystem::remove_all(result.directory);
  }
}

TEST(MenuRun, HighlightStaysAfterTheSoundBox) {
  const RunResult result = RunMenu("Down Down F2 z shot back.png F2 z Down shot moved.png");
  ASSERT_EQ(result.status, 0) << result.err;
  // On, then off again: the last Down is silent.
  EXPECT_EQ(Frequencies(result.tones),
            Then(RisingSweep(), {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200}));
  StartDrawing();
  EXPECT_TRUE(SamePicture(Shot(result, "back.png"), MenuPicture(3), "menu-after-sound-box"));
  EXPECT_TRUE(SamePicture(Shot(result, "moved.png"), MenuPicture(4), "menu-moved-after-sound-box"));
  std::filesystem::remove_all(result.directory);
}

// Stands in for a game that has just ended: it sets the flag, leaves a mark
// of its screen and has filled the list texts with its own.
void EndAGame() {
  Game.GameOver = 1;
  // The pixel shows whether the screen was redrawn in full: redrawing the items alone leaves it
  // there.
  SetPixel(5, 100, 15);
  for (int i = 1; i <= 7; ++i) ChoiceTexts[i] = "Option " + std::to_string(i);
}

TEST(Menu, GameOverRedrawsInFullAfterTheNextHandledKey) {
  const std::string folder = MakeTempDir();
  // Down moves to item 2, F1 runs EndAGame, and x is the unhandled key. The next Down shows item
  // 1, not 3, and the last one item 2.
  const std::string script = "Down F1 x shot " + folder + "/unhandled.png Down shot " + folder +
                             "/handled.png Down shot " + folder + "/next.png";
  // The statement runs in a child process, so the flag, trap and texts it sets never reach this
  // one; only the saved pictures do. It must end by exiting with 0: if MainMenu returned, the test
  // would fail.
  EXPECT_EXIT(
      {
        ExpectProgramEnd();
        StartInProcess(script);
        LoadBuiltFont();
        SetKeyTrap(TrapKey::F1, EndAGame);
        KeyTrapOn(TrapKey::F1);
        MainMenu();
      },
      ::testing::ExitedWithCode(0), "");
  StartDrawing();
  // An unhandled key only redraws the items, from the texts the game left.
  PaintPicture(MenuPicture(2));
  SetPixel(5, 100, 15);
  // The items sit 20 apart, at y 78, 98, 118 and 138, and item 2 keeps the highlight's colour 9.
  for (int r = 1; r <= 4; ++r) DrawText(80, 20 * r + 58, "Option " + std::to_string(r), r == 2 ? 9 : 1, 0);
  const Picture unhandled = Snapshot();
  EXPECT_TRUE(SamePicture(ReadPicture(folder + "/unhandled.png"), unhandled, "menu-game-over-unhandled"));
  // The next handled key brings the full menu with item 1, and clears the flag.
  EXPECT_TRUE(SamePicture(ReadPicture(folder + "/handled.png"), MenuPicture(1), "menu-game-over-handled"));
  // Were the flag still set, this Down would bring item 1 again instead of moving to 2.
  EXPECT_TRUE(SamePicture(ReadPicture(folder + "/next.png"), MenuPicture(2), "menu-game-over-next"));
  std::filesystem::remove_all(folder);
}

TEST(Menu, ChoiceTextsHoldTheFourItemsAndNothingElse) {
  // Filled beforehand so that the empty entries expected at 0 and 5 to 7 prove that the call
  // clears them.
  for (std::string& text : ChoiceTexts) text = "left over";
  PutMainMenuTexts();
  const std::vector<std::string> expected = {"",         "[1] Play the Game", "[2] Description & Help",
                                             "[3] View HighScore", "[4] Quit", "", "", ""};
  EXPECT_EQ(std::vector<std::string>(std::begin(ChoiceTexts), std::end(ChoiceTexts)), expected);
  EmptyChoiceTexts();
  for (const std::string& text : ChoiceTexts) EXPECT_EQ(text, "");
}

}  // namespace
