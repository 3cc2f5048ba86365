#include "server/judging.h"

#include <vector>

#include "recording/recorded_pace.h"
#include "shared/printable.h"

namespace {

// Refused with what the file says, the replay having said nothing else.
Reentry Refused(const ReplayGame& game, const std::string& reason) {
  Reentry judged;
  judged.status = GameStatus::Refused;
  judged.reason = reason;
  judged.structure = game.structure;
  judged.speed = Printable(game.speedName);
  judged.randomSquares = game.randomSquares;
  judged.total = game.total;
  return judged;
}

}  // namespace

bool CheckBeforePlaying(const std::string& bytes, std::uint64_t seed, const std::string& version, ReplayGame& game,
                        std::string& why, int& status) {
  status = 400;
  game = ReplayGame{};
  std::vector<ReplayGame> games;
  std::string parseWhy;
  if (!ParseReplay(bytes, games, parseWhy)) {
    why = "not a recording: " + parseWhy;
    return false;
  }
  if (games.size() != 1) {
    why = "one game a submission, not " + std::to_string(games.size());
    return false;
  }
  game = std::move(games[0]);
  status = 422;
  // Faster than any player plays: refused before a verifier is spent on it.
  if (!CheckRecordedPace(game, why)) return false;
  if (game.randomState != seed) {
    why = "the game did not start from the challenge's seed";
    return false;
  }
  if (!game.commandTail.empty()) {
    why = "a game with forced shapes does not enter the tables";
    return false;
  }
  // Another version of the game may play the same keys another way.
  if (game.programVersion != version) {
    why = "recorded by version " + Printable(game.programVersion) + " of the game; this server replays " +
          Printable(version);
    return false;
  }
  // A recording that the program's end closed holds a game cut off (or
  // none begun): no replay can give it an end, so no verifier is spent.
  if (game.end != ReplayEnd::BackToMenu) {
    why = NotPlayedToItsEnd;
    return false;
  }
  return true;
}

bool JudgeReplay(const VerifySetup& setup, const std::string& bytes, const ReplayGame& game, Reentry& judged,
                 std::string& why) {
  const Verdict verdict = VerifyRecording(setup, bytes);
  if (verdict.kind == Verdict::Failed) {
    why = verdict.reason;
    return false;
  }
  if (verdict.kind != Verdict::Verified) {
    judged = Refused(game, verdict.reason);
    return true;
  }
  // Verified, but cut off: its total lacks the final score's bonuses, and
  // a game quit at once would enter with nothing. (A recording that says
  // it went back to the menu and replays so has reached its end; this is
  // the game's word on it all the same.)
  if (!verdict.toEnd) {
    judged = Refused(game, NotPlayedToItsEnd);
    return true;
  }
  judged = Reentry{};
  judged.status = GameStatus::Entered;
  // What the replay gave, not what the file says.
  judged.structure = verdict.structure;
  judged.speed = verdict.speed;
  judged.randomSquares = verdict.randomSquares;
  judged.total = verdict.total;
  return true;
}

bool JudgeSubmission(const VerifySetup& setup, const std::string& bytes, std::optional<std::uint64_t> seed,
                     bool accepted, Reentry& judged, std::string& why) {
  judged = Reentry{};
  if (!seed) {
    judged.reason = "its challenge is not stored";
    return true;
  }
  ReplayGame game;
  std::string refusal;
  int status = 0;
  if (CheckBeforePlaying(bytes, *seed, setup.version, game, refusal, status))
    return JudgeReplay(setup, bytes, game, judged, why);
  // A game accepted by a server of another version is for a verifier of
  // that version, not refused here.
  if (accepted && status == 422 && game.programVersion != setup.version) {
    why = refusal;
    return false;
  }
  if (status == 422) judged = Refused(game, refusal);
  else judged.reason = refusal;
  return true;
}
