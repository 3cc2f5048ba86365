// Two or more copies of the built program at once on one score file:
// games that end together and enter their names in the same instant, and
// starts at the same moment. No entry and no start may be lost.
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability.h"
#include "support/headless_run.h"

using namespace reliability;

namespace {

struct Copy {
  int structure;
  std::string name;
};

// What the file must hold after both entries, in one order or the other.
ScoreImage AfterEntries(ScoreImage image, const Copy& first, const Copy& second) {
  for (const Copy& copy : {first, second}) {
    const std::int32_t total = DroppedGameTotal(copy.structure);
    Insert(image.tables[copy.structure], copy.name, total);
    Insert(image.tables[0], copy.name, total);
  }
  return image;
}

// Both copies play the same game to its end and type their names; each
// stops on a FIFO before the Enter that saves its entry, and both are let
// go together. Every other round the copies play different structures,
// so that only the overall table is shared.
TEST(TwoCopies, GamesEndingTogetherLoseNoEntry) {
  const int rounds = CountFromEnvironment("STAKBLOK_PAIR_ROUNDS", 60);
  for (int s : {3, 5}) ASSERT_GT(DroppedGameTotal(s), 0) << "the game of structure " << s << " did not end";
  const std::string folder = DataFolder();
  ScoreImage image;
  image.count.score = 2000;
  WriteImage(folder, image);
  for (int round = 0; round < rounds; ++round) {
    const Copy copies[2] = {{3, "R" + std::to_string(round) + "A"},
                            {round % 2 == 0 ? 3 : 5, "R" + std::to_string(round) + "B"}};
    Running runs[2];
    std::string fifos[2];
    for (int c = 0; c < 2; ++c) {
      fifos[c] = folder + ".stop" + std::to_string(c);
      MakeFifo(fifos[c]);
      runs[c] = Start({folder, DroppedGame(copies[c].structure) + "\"" + copies[c].name + "\" shot " + fifos[c] + " Enter",
                       {"9"}});
    }
    for (int c = 0; c < 2; ++c) ASSERT_TRUE(WaitUntilStopped(runs[c].pid, fifos[c])) << "round " << round;
    std::thread release([&] { Release(fifos[1]); });
    Release(fifos[0]);
    release.join();
    for (const Running& run : runs) ASSERT_EQ(Finish(run), 0) << "round " << round;
    for (const std::string& fifo : fifos) std::filesystem::remove(fifo);

    ScoreImage before = image;
    before.count.score += 2;
    const ScoreImage one = AfterEntries(before, copies[0], copies[1]), other = AfterEntries(before, copies[1], copies[0]);
    const ScoreImage after = ImageOf(ScoreBytesIn(folder));
    ASSERT_EQ(ScoreBytesIn(folder).size(), ScoreFileSize) << "round " << round;
    ASSERT_TRUE(after == one || after == other) << "round " << round << "\n"
                                                << Describe(after) << "expected\n"
                                                << Describe(one) << "or\n"
                                                << Describe(other);
    image = after;
  }
}

// N copies started at once: N starts counted, the tables left alone; into
// a folder without a score file, one copy creates it and greets.
TEST(TwoCopies, StartsAtOnceAreAllCounted) {
  constexpr int Copies = 24, Rounds = 8;
  const std::string folder = DataFolder();
  ScoreImage image;
  image.count.score = 2000;
  image.tables[0] = TableOf({E("Kept", 77)});
  WriteImage(folder, image);
  for (int round = 0; round < Rounds; ++round) {
    std::vector<Running> runs;
    for (int c = 0; c < Copies; ++c) runs.push_back(Start({folder, ""}));
    for (const Running& run : runs) ASSERT_EQ(Finish(run), 0);
  }
  image.count.score += Copies * Rounds;
  EXPECT_EQ(ScoreBytesIn(folder), ImageBytes(image)) << Describe(ImageOf(ScoreBytesIn(folder)));
}

TEST(TwoCopies, FirstStartsAtOnceCreateTheFileOnce) {
  constexpr int Copies = 24;
  for (int round = 0; round < 4; ++round) {
    const std::string folder = DataFolder(0);
    // The greeting ("x" and Esc after the description) or the tenth
    // start's anniversary screen, or nothing: every copy's script ends.
    std::vector<Running> runs;
    for (int c = 0; c < Copies; ++c) runs.push_back(Start({folder, "x Esc"}));
    for (const Running& run : runs) ASSERT_EQ(Finish(run), 0);
    ScoreImage expected;
    expected.count.score = Copies + 1;
    EXPECT_EQ(ScoreBytesIn(folder), ImageBytes(expected)) << Describe(ImageOf(ScoreBytesIn(folder)));
  }
}

}  // namespace
