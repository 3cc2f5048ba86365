#include "server/admin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/judging.h"

int RemoveGame(Store& store, std::int64_t id) {
  switch (store.RemoveGame(id)) {
    case Lookup::Found: std::printf("stakblok-server: game %lld removed\n", static_cast<long long>(id)); return 0;
    case Lookup::Missing: std::fprintf(stderr, "stakblok-server: no game %lld\n", static_cast<long long>(id)); return 2;
    case Lookup::Failed: break;
  }
  std::fprintf(stderr, "stakblok-server: the database cannot remove game %lld\n", static_cast<long long>(id));
  return 1;
}

int RequeueGames(Store& store, std::int64_t id) {
  std::int64_t changed = 0;
  switch (store.Requeue(id, changed)) {
    case Lookup::Found:
      if (id != 0) std::printf("stakblok-server: game %lld queued again\n", static_cast<long long>(id));
      else std::printf("stakblok-server: %lld parked game%s queued again\n", static_cast<long long>(changed),
                       changed == 1 ? "" : "s");
      return 0;
    case Lookup::Missing:
      std::fprintf(stderr, "stakblok-server: game %lld is neither queued nor parked (or is being verified now)\n",
                   static_cast<long long>(id));
      return 2;
    case Lookup::Failed: break;
  }
  std::fprintf(stderr, "stakblok-server: the database cannot queue the games again\n");
  return 1;
}


namespace {

// What became of one stored game.
enum class Outcome { Pending, Judged, Kept, Queued, Gone };

struct Rejudged {
  Outcome outcome = Outcome::Pending;
  Reentry verdict;  // Judged: its new verdict
};

// One stored game played again. False, with the line to say, when it could
// not be judged: the rebuild stops with nothing changed. Its recording is
// read here and dropped once judged, so that the games in memory at once
// are those being played.
bool Rejudge(Store& store, const VerifySetup& setup, std::int64_t id, Rejudged& result, std::string& line) {
  StoredGame game;
  const Lookup status = store.FindGame(id, game);
  // A queued game is the workers' to verify: passed over.
  if (status == Lookup::Found && game.status == GameStatus::Queued) {
    result.outcome = Outcome::Queued;
    return true;
  }
  std::string recording;
  std::optional<std::uint64_t> seed;
  const Lookup lookup = status == Lookup::Found ? store.FindSubmission(id, recording, seed) : status;
  if (lookup == Lookup::Failed) {
    line = "the database does not answer; nothing changed";
    return false;
  }
  if (lookup == Lookup::Missing) {
    if (status != Lookup::Found) {  // removed meanwhile
      result.outcome = Outcome::Gone;
      return true;
    }
    // No recording to play again: a refused game keeps its verdict (its
    // recording was not kept), any other cannot show its total and is
    // refused. (Removed meanwhile, Reenter passes it over.)
    if (game.status == GameStatus::Refused) {
      result.outcome = Outcome::Kept;
      return true;
    }
    result.outcome = Outcome::Judged;
    result.verdict = Reentry{id, GameStatus::Refused, "its recording is not stored", game.structure, game.speed,
                             game.randomSquares, game.total};
    return true;
  }
  std::string why;
  if (!JudgeSubmission(setup, recording, seed, false, result.verdict, why)) {
    line = "game " + std::to_string(id) + " could not be verified (" + why + "); nothing changed";
    return false;
  }
  result.verdict.id = id;
  result.outcome = Outcome::Judged;
  return true;
}

}  // namespace

int RebuildTables(Store& store, const VerifySetup& setup, int verifiers) {
  std::vector<std::int64_t> ids;
  if (!store.GameIds(ids)) {
    std::fprintf(stderr, "stakblok-server: the database does not answer\n");
    return 1;
  }
  // Each thread takes the next game in turn; the verdicts are kept in the
  // games' order, so that the one transaction is the same however many
  // played them.
  std::vector<Rejudged> results(ids.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;  // the progress and the first failure's line
  std::size_t played = 0;
  std::string failure;
  const std::size_t total = ids.size();
  auto play = [&] {
    while (!failed.load()) {
      const std::size_t at = next.fetch_add(1);
      if (at >= total) return;
      std::string line;
      const bool ok = Rejudge(store, setup, ids[at], results[at], line);
      std::lock_guard<std::mutex> lock(mutex);
      if (!ok) {
        if (!failed.exchange(true)) failure = line;
        return;
      }
      // A line each time another tenth is played: at most ten, however
      // big the database.
      ++played;
      if (played * 10 / total != (played - 1) * 10 / total)
        std::fprintf(stderr, "stakblok-server: rebuilding: %zu of %zu games played\n", played, total);
    }
  };
  const int threads = static_cast<int>(std::min<std::size_t>(std::max(1, verifiers), std::max<std::size_t>(1, total)));
  std::vector<std::thread> running;
  for (int i = 1; i < threads; ++i) running.emplace_back(play);
  play();
  for (std::thread& t : running) t.join();
  if (failed.load()) {
    std::fprintf(stderr, "stakblok-server: %s\n", failure.c_str());
    return 1;
  }

  std::vector<Reentry> verdicts;
  int entered = 0, refused = 0, queued = 0;
  for (Rejudged& result : results) {
    switch (result.outcome) {
      case Outcome::Judged:
        ++(result.verdict.status == GameStatus::Entered ? entered : refused);
        verdicts.push_back(std::move(result.verdict));
        break;
      case Outcome::Kept: ++refused; break;
      case Outcome::Queued: ++queued; break;
      case Outcome::Pending:
      case Outcome::Gone: break;
    }
  }
  results.clear();
  if (!store.Reenter(verdicts)) {
    std::fprintf(stderr, "stakblok-server: the database cannot take the verdicts; nothing changed\n");
    return 1;
  }
  std::printf("stakblok-server: tables rebuilt: %d entered, %d refused%s\n", entered, refused,
              queued > 0 ? (", " + std::to_string(queued) + " still queued, passed over").c_str() : "");
  return 0;
}
