#include "scores/start_counter.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "help/description.h"
#include "platform/platform.h"
#include "scores/score_file.h"
#include "shared/settings.h"
#include "text/number_text.h"
#include "text/text.h"

namespace {

constexpr std::int32_t Anniversaries[] = {10, 25, 50, 100, 250, 500, 750, 1000};

// The count wraps as 32-bit two's complement instead of overflowing.
std::int32_t NextCount(std::int32_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
}

// Counts this start in the file, creating the file when it is empty.
// Returns the start number, or 0 when the count could not be stored: a
// start that is not counted is not greeted either.
std::int32_t CountInFile() {
  ScoreFile file;
  if (!OpenScoreFile(file)) return 0;
  std::int32_t start = 0;
  if (file.bytes.empty()) {
    // The empty tables and the count in one write, so that no file is left
    // with tables but without its count.
    ScoreRecord records[ScoreRecordCount];
    std::fill(records, records + StartCountRecord - 1, EmptyScoreRecord());
    records[StartCountRecord - 1] = {ScoreName("StakBlok HighScore"), 2};
    WriteScoreRecords(file, 1, records, ScoreRecordCount);
    start = 1;
  } else {
    ScoreRecord record;
    ReadScoreRecords(file, StartCountRecord, &record, 1);
    start = record.score;
    record.score = NextCount(start);
    WriteScoreRecords(file, StartCountRecord, &record, 1);
  }
  const bool stored = !file.failed;
  CloseScoreFile(file);
  return stored ? start : 0;
}

void ShowAnniversary(std::int32_t start) {
  DrawBlockText(20, 20, 4, "Anniversary!", 2, 8);
  DrawBlockText(35, 70, 3, "You've started", 4, 8);
  DrawBlockText(35, 100, 3, "this game for", 4, 8);
  DrawBlockText(35, 130, 3, "the" + NumberText(std::int64_t{start}) + ". time!", 4, 8);
  DrawText(20, 170, "It really seems like you're into StakBlok!!", 1, 0);
  DrawText(20, 182, "Write comments to: " + std::string(CommentsAddress), 1, 0);
  WaitForKey();
}

void ShowFirstStartGreeting() {
  DrawBlockText(16, 30, 6, "STAKBLOK", 2, 8);
  DrawText(60, 100, "This is the 1. time you're", 4, 0);
  DrawText(60, 115, "playing this game.", 4, 0);
  DrawText(60, 135, "Let's have a look at the", 1, 0);
  DrawText(60, 150, "game description...", 1, 0);
  WaitForKey();
  ShowDescription();
}

}  // namespace

void CountStart() {
  const std::int32_t start = CountInFile();
  if (std::find(std::begin(Anniversaries), std::end(Anniversaries), start) != std::end(Anniversaries))
    ShowAnniversary(start);
  else if (start == 1)
    ShowFirstStartGreeting();
  ClearScreen();
}
