// F1 and F2 in whole headless runs of the game: the description opens over
// the menu, over a game and over the sound message, the sound message opens
// over the description, and each puts back exactly the screen it covered.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pictures.h"
#include "support/headless_run.h"
#include "support/in_process.h"

namespace {

// The built manual's page as the viewer must show it.
Picture ManualPage(int page) {
  StartInProcess();
  LoadBuiltFont();
  return PagePicture(SplitRecords(ReadFileBytes(BuildDir() + "/STAKBLOK.DSC")), page);
}

struct GameRun {
  RunResult result;
  Picture Shot(const std::string& name) const { return ReadShot(result.directory + "/" + name); }
  ~GameRun() { std::filesystem::remove_all(result.directory); }
};

// Runs the game on `keys`, which start on the welcome screen; "shot NAME"
// steps write screenshots into the run's folder.
void RunGame(GameRun& run, const std::string& keys) {
  RunOptions options;
  options.keys = keys;
  run.result = RunHeadless(options);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
}

struct Tone {
  long frequency = 0;
  long double ticks = 0;
};
std::vector<Tone> Tones(const RunResult& result) {
  std::vector<Tone> tones;
  for (const std::string& line : result.tones) {
    std::istringstream fields(line);
    long double start = 0;
    Tone tone;
    if (fields >> start >> tone.frequency >> tone.ticks) tones.push_back(tone);
  }
  return tones;
}

TEST(DescriptionRun, F1OverTheMenuAndBack) {
  GameRun run;
  RunGame(run, "Space shot menu.png F1 shot help.png Esc shot back.png F1 shot again.png Esc shot end.png");
  const Picture menu = run.Shot("menu.png");
  EXPECT_FALSE(SamePicture(Picture(menu.size(), 0), menu)) << "the menu is on the screen";
  EXPECT_TRUE(SamePicture(ManualPage(1), run.Shot("help.png")));
  EXPECT_TRUE(SamePicture(menu, run.Shot("back.png")));
  EXPECT_TRUE(SamePicture(ManualPage(1), run.Shot("again.png"))) << "F1 works again";
  EXPECT_TRUE(SamePicture(menu, run.Shot("end.png")));
  EXPECT_TRUE(Tones(run.result).empty()) << "silent until F2";
}

TEST(DescriptionRun, F1OverAGameAndBack) {
  GameRun run;
  // Item 1, then the three option screens' defaults: the game is on.
  RunGame(run, "Space 1 Enter Enter Enter shot game.png F1 shot help.png Esc shot back.png");
  const Picture game = run.Shot("game.png");
  ASSERT_EQ(game.size(), 320u * 200u);
  // Cell (1, 1) of the well, the top of the left wall: brown with a dark grey frame.
  EXPECT_EQ(game[15 * 320 + 33], 6) << "the game screen is on";
  EXPECT_EQ(game[12 * 320 + 30], 8);
  EXPECT_TRUE(SamePicture(ManualPage(1), run.Shot("help.png")));
  EXPECT_TRUE(SamePicture(game, run.Shot("back.png")));
}

TEST(DescriptionRun, F1OverTheSoundMessageAndBack) {
  GameRun run;
  RunGame(run, "Space shot menu.png F2 shot sound.png F1 shot help.png Esc shot back.png Space shot end.png");
  const Picture menu = run.Shot("menu.png"), sound = run.Shot("sound.png");
  EXPECT_FALSE(SamePicture(menu, sound)) << "the sound message is on the screen";
  EXPECT_TRUE(SamePicture(ManualPage(1), run.Shot("help.png")));
  EXPECT_TRUE(SamePicture(sound, run.Shot("back.png")));
  EXPECT_TRUE(SamePicture(menu, run.Shot("end.png")));
}

TEST(DescriptionRun, F2OverTheDescriptionAndBack) {
  GameRun run;
  RunGame(run,
          "Space shot menu.png F1 shot help.png F2 shot sound.png Space shot back.png Down shot page2.png "
          "Esc shot end.png");
  const Picture help = run.Shot("help.png");
  EXPECT_TRUE(SamePicture(ManualPage(1), help));
  EXPECT_FALSE(SamePicture(help, run.Shot("sound.png"))) << "the sound message is on the screen";
  EXPECT_TRUE(SamePicture(help, run.Shot("back.png")));
  EXPECT_TRUE(SamePicture(ManualPage(2), run.Shot("page2.png")));
  EXPECT_TRUE(SamePicture(run.Shot("menu.png"), run.Shot("end.png")));
  // F2 switched the sound on (its rising sweep ends on 2000 Hz), so the page
  // step that followed played effect 1, one tone of 300 Hz for 0.1 ticks.
  const std::vector<Tone> tones = Tones(run.result);
  ASSERT_GE(tones.size(), 2u);
  EXPECT_EQ(tones[tones.size() - 2].frequency, 2000);
  EXPECT_EQ(tones.back().frequency, 300);
  EXPECT_EQ(tones.back().ticks, 0.1L);
}

}  // namespace
