// What a list of recordings shows of a file: the first game's structure,
// speed and total, from real recordings and from files that are none.
#include <gtest/gtest.h>

#include <string>

#include "recording/replay_file.h"
#include "support/headless_run.h"

namespace {

const std::string Recordings = std::string(STAKBLOK_SOURCE_DIR) + "/tests/replay/recordings/";

std::string Kept(const std::string& name) { return ReadFileBytes(Recordings + name); }

// The first game's block ends where its length says.
std::size_t FirstBlockEnd(const std::string& file) {
  std::size_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(file[ReplayHeaderBytes + i]);
  return ReplayHeaderBytes + 4 + length;
}

TEST(RecordingSummary, OfEachKeptRecordingIsItsFirstGame) {
  struct Case {
    const char* file;
    int structure;
    const char* speed;
    std::int32_t total;
  };
  // As verdicts.txt gives each file's first game.
  const Case cases[] = {
      {"structure-1.sbr", 1, "Normal", 604},        {"structure-2.sbr", 2, "Quick", 312},
      {"structure-3.sbr", 3, "Fastest", 392},       {"structure-4.sbr", 4, "Normal", 393},
      {"structure-5.sbr", 5, "Fastest", 989},       {"structure-6.sbr", 6, "Quick", 819},
      {"two-games.sbr", 3, "Normal", 388},          {"format-1-two-games.sbr", 3, "Normal", 388},
      {"window-closed.sbr", 4, "Normal", 476},
  };
  for (const Case& c : cases) {
    RecordingSummary summary;
    ASSERT_TRUE(RecordingSummaryOf(Kept(c.file), summary)) << c.file;
    EXPECT_EQ(summary.structure, c.structure) << c.file;
    EXPECT_EQ(summary.speed, c.speed) << c.file;
    EXPECT_EQ(summary.total, c.total) << c.file;
  }
}

TEST(RecordingSummary, NeedsTheFirstGameWholeAndNothingAfterIt) {
  // The total is the block's last field: every file cut before the block's
  // end has none, every longer one (its check cut or damaged, the second
  // game cut) the same summary.
  std::string file = Kept("two-games.sbr");
  const std::size_t end = FirstBlockEnd(file);
  ASSERT_LT(end + 4, file.size());
  file[end] = static_cast<char>(file[end] ^ 0x55);
  for (std::size_t n = 0; n <= file.size(); ++n) {
    RecordingSummary summary;
    const bool given = RecordingSummaryOf(std::string_view(file).substr(0, n), summary);
    ASSERT_EQ(given, n >= end) << n << " bytes";
    if (given) {
      EXPECT_EQ(summary.structure, 3);
      EXPECT_EQ(summary.speed, "Normal");
      EXPECT_EQ(summary.total, 388);
    }
  }
}

TEST(RecordingSummary, NoneOfWhatIsNoRecording) {
  const std::string real = Kept("structure-4.sbr");
  std::string foreign = real;
  foreign[3] = 'Q';
  // A block whose first number never ends, and one whose first field
  // promises more bytes than the file holds.
  const std::string header = real.substr(0, ReplayHeaderBytes + 4);
  const std::string endless = header + std::string(40, '\x80');
  const std::string promising = header + "\x7F" + "1.1";
  for (const std::string& bytes : {std::string(), std::string("SBRP"), foreign, endless, promising,
                                   std::string(64, '\0'), header}) {
    RecordingSummary summary{7, "untouched", 9};
    EXPECT_FALSE(RecordingSummaryOf(bytes, summary)) << bytes.size() << " bytes";
    EXPECT_EQ(summary.speed, "untouched");
  }
}

}  // namespace
