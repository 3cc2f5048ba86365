// The recording reader on any bytes: a first byte of 0 hands the rest over
// as they are; any other wraps them as one game's block with its length and
// check, so that the fields inside are reached too. Either the reader says
// why in one line and gives no games, or every game it gives is within the
// format's bounds and writes out to bytes that read back to the same games,
// and the list of recordings shows its first game's summary.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recording/replay_file.h"
#include "shared/score_geometry.h"
#include "shared/structure_names.h"

namespace {

void CheckBounds(const ReplayGame& game) {
  FUZZ_REQUIRE(game.soundOn <= 1);
  FUZZ_REQUIRE(game.structure >= 0 && game.structure <= StructureCount);
  FUZZ_REQUIRE(game.changedShapes.size() <= ReplayShapeCount);
  for (const ChangedShape& shape : game.changedShapes) FUZZ_REQUIRE(shape.cells.size() == ReplayShapeCells);
  // A game the reader took has answers that all read back.
  ReplayAnswers answers;
  std::string why;
  FUZZ_REQUIRE(DecodeAnswers(game, answers, why), why);
  std::uint64_t reads = 0, polls = answers.trailingEmptyPolls;
  std::int64_t tick = game.firstTick;
  for (const ClockRun& run : answers.clock) {
    FUZZ_REQUIRE(run.reads >= 1 && run.reads <= ReplayMaxRunReads);
    FUZZ_REQUIRE(run.tick >= tick, "the clock never runs backwards");
    tick = run.tick;
    reads += run.reads;
  }
  tick = game.firstTick;
  for (const KeyAnswer& key : answers.keys) {
    FUZZ_REQUIRE(!key.code.empty());
    FUZZ_REQUIRE(key.tick >= tick, "nor do the keys' ticks");
    tick = key.tick;
    polls += key.emptyPolls + 1ull;
  }
  FUZZ_REQUIRE(reads <= ReplayMaxAnswers && polls <= ReplayMaxAnswers + ReplayMaxEmptyPolls);
  for (const std::string& read : answers.scoreReads) FUZZ_REQUIRE(read.size() % ScoreRecordSize == 0 && read.size() <= ScoreRecordCount * ScoreRecordSize);
  for (const TrapFiring& trap : answers.traps) FUZZ_REQUIRE(trap.trap == 1 || trap.trap == 2);
  // The answers written out read back to the same answers (a number may be
  // written longer than it need be, so the bytes themselves may differ).
  ReplayGame rewritten = game;
  rewritten.answers = EncodeAnswers(answers, game.firstTick);
  ReplayAnswers again;
  FUZZ_REQUIRE(DecodeAnswers(rewritten, again, why), why);
  const EncodedAnswers twice = EncodeAnswers(again, game.firstTick);
  FUZZ_REQUIRE(twice.clock == rewritten.answers.clock && twice.keys == rewritten.answers.keys &&
               twice.traps == rewritten.answers.traps && twice.scoreReads == rewritten.answers.scoreReads &&
               twice.checkpoints == rewritten.answers.checkpoints);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] != 0) {
    std::string file = ReplayFileHeader();
    AppendReplayBlock(file, bytes);
    bytes = file;
  }
  std::vector<ReplayGame> games;
  std::string why;
  RecordingSummary summary;
  const bool summed = RecordingSummaryOf(bytes, summary);
  if (!ParseReplay(bytes, games, why)) {
    FUZZ_REQUIRE(games.empty());
    FUZZ_REQUIRE(!why.empty() && why.find('\n') == std::string::npos, why);
    return 0;
  }
  FUZZ_REQUIRE(!games.empty());
  FUZZ_REQUIRE(summed && summary.structure == games[0].structure && summary.speed == games[0].speedName &&
               summary.total == games[0].total, "the summary is not the first game's");
  for (const ReplayGame& game : games) CheckBounds(game);
  const std::string written = EncodeReplay(games);
  std::vector<ReplayGame> again;
  FUZZ_REQUIRE(ParseReplay(written, again, why), why);
  FUZZ_REQUIRE(EncodeReplay(again) == written, "the games do not read back the same");
  return 0;
}
