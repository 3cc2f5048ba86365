// The sound switch in whole headless runs of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/headless_run.h"
#include "support/in_process.h"
#include "sound_box.h"
#include "support/pictures.h"
#include "text/text.h"

namespace {

struct LoggedTone {
  long double start = 0;
  int frequency = 0;
  long double ticks = 0;
};

// A line that doesn't parse fails the test but still adds a tone, so the count stays one per line.
std::vector<LoggedTone> ParseTones(const std::vector<std::string>& lines) {
  std::vector<LoggedTone> tones;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    LoggedTone tone;
    in >> tone.start >> tone.frequency >> tone.ticks;
    EXPECT_FALSE(in.fail()) << "tone line \"" << line << "\"";
    tones.push_back(tone);
  }
  return tones;
}

TEST(SoundRun, SilentUntilF2ThenRisingSweepThenFallingSweep) {
  RunOptions run;
  // Welcome screen, then the menu: moves and a declined quit, all silent.
  run.keys =
      "x Down Up Esc n shot before.png "
      "F2 shot on.png z shot after-on.png "
      "F2 shot off.png z shot after-off.png";
  const RunResult result = RunHeadless(run);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<LoggedTone> tones = ParseTones(result.tones);
  // Ten tones for each of the two sweeps. A sound from any of the earlier keys would raise the
  // count, and the loops below index up to 19.
  ASSERT_EQ(tones.size(), 20u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tones[i].frequency, 200 * (i + 1)) << "rising, tone " << i;
    EXPECT_EQ(tones[10 + i].frequency, 2000 - 200 * i) << "falling, tone " << i;
  }
  for (std::size_t i = 0; i < tones.size(); ++i) {
    EXPECT_NEAR(tones[i].ticks, 0.1L, 1e-9L);
    // Tones 0 and 10 each open a sweep. Tone 10 also waits on the keys between the two presses, so
    // its distance from tone 9 is not checked.
    if (i % 10 != 0) {
      // Starts are in seconds and lengths in ticks of 1/18.2 s, so a tone of 0.1 ticks puts the
      // next about 0.0055 s later.
      EXPECT_NEAR(tones[i].start - tones[i - 1].start, 0.1L / 18.2L, 1e-6L) << "tone " << i;
    }
  }

  const Picture before = ReadPicture(result.directory + "/before.png");
  ASSERT_FALSE(before.empty());
  // The run was a separate process; the expected boxes are drawn in this one, which needs its own
  // screen and font.
  StartInProcess();
  LoadBuiltFont();
  const struct {
    const char* message;
    std::string file;
  } boxes[] = {{"Sound is now [ON]", "on"}, {"Sound is now [OFF]", "off"}};
  for (const auto& [message, file] : boxes) {
    EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/" + file + ".png"), WithSoundBox(before, message),
                            "run-box-" + file));
  }
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/after-on.png"), before, "run-after-on"));
  EXPECT_TRUE(SamePicture(ReadPicture(result.directory + "/after-off.png"), before, "run-after-off"));
  // A failed ASSERT returns before this, and the folder then goes when the test process ends.
  std::filesystem::remove_all(result.directory);
}

}  // namespace
