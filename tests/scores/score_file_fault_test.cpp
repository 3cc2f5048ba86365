// A score file from outside (the web page's "load scores") checked before
// it replaces the player's: the game's own files pass, anything else is
// said in one line.
#include <gtest/gtest.h>

#include <string>

#include "scores/score_file.h"
#include "support/score_image.h"

namespace {

// The file with record n (from 1) replaced.
std::string WithRecord(std::string bytes, int n, const Entry& entry) {
  return bytes.replace(static_cast<std::size_t>(n - 1) * 28, 28, RecordBytes(entry));
}

TEST(ScoreFileFault, TheGamesOwnFilesPass) {
  ScoreImage image;
  image.tables[0] = TableOf({E("Ann", 900), E("J\xC3\xBCrgen", 900), E("Bo", 20)});
  image.tables[6] = TableOf({E("Cy", 2147483647)});
  EXPECT_EQ(ScoreFileFault(ImageBytes(image)), "");
  EXPECT_EQ(ScoreFileFault(ImageBytes(ScoreImage{})), "");
  // The start count is no table entry, and is not checked as one.
  EXPECT_EQ(ScoreFileFault(WithRecord(ImageBytes(ScoreImage{}), 71, E("\x01", -5))), "");
}

TEST(ScoreFileFault, SaysWhatIsWrong) {
  const std::string good = ImageBytes(ScoreImage{});
  ASSERT_EQ(good.size(), std::size_t{ScoreFileBytes});
  const struct {
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"", "not a score file (0 bytes, not 1988)"},
      {good.substr(0, 1987), "not a score file (1987 bytes, not 1988)"},
      {good + "x", "not a score file (1989 bytes, not 1988)"},
      // Below 0, a control character or DEL in a name, and a table out of order.
      {WithRecord(good, 1, E("Ann", -1)), "not a score file (record 1 is no table entry)"},
      {WithRecord(good, 35, E("Ann\n", 0)), "not a score file (record 35 is no table entry)"},
      {WithRecord(good, 70, E("Ann\x7F", 0)), "not a score file (record 70 is no table entry)"},
      {WithRecord(good, 12, E("Ann", 1)), "not a score file (record 12 is no table entry)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScoreFileFault(c.bytes), c.fault) << c.fault;
}

// The page says why before it reads a file, whatever its size: the same
// line as for the bytes.
TEST(ScoreFileFault, TheSizeAloneSaysTheSame) {
  EXPECT_EQ(ScoreFileSizeFault(ScoreFileBytes), "");
  EXPECT_EQ(ScoreFileSizeFault(100), ScoreFileFault(std::string(100, ' ')));
  EXPECT_EQ(ScoreFileSizeFault(std::uint64_t{1} << 40), "not a score file (1099511627776 bytes, not 1988)");
}

}  // namespace
