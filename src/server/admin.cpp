#include "server/admin.h"

#include <cstdio>
#include <optional>
#include <string>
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

int RebuildTables(Store& store, const VerifySetup& setup) {
  std::vector<std::int64_t> ids;
  if (!store.GameIds(ids)) {
    std::fprintf(stderr, "stakblok-server: the database does not answer\n");
    return 1;
  }
  std::vector<Reentry> verdicts;
  int entered = 0, refused = 0, queued = 0;
  for (const std::int64_t id : ids) {
    // A queued game is the workers' to verify: passed over.
    StoredGame game;
    const Lookup status = store.FindGame(id, game);
    if (status == Lookup::Found && game.status == GameStatus::Queued) {
      ++queued;
      continue;
    }
    std::string recording;
    std::optional<std::uint64_t> seed;
    const Lookup lookup = status == Lookup::Found ? store.FindSubmission(id, recording, seed) : status;
    if (lookup == Lookup::Failed) {
      std::fprintf(stderr, "stakblok-server: the database does not answer; nothing changed\n");
      return 1;
    }
    Reentry judged;
    if (lookup == Lookup::Missing) {
      if (status != Lookup::Found) continue;  // removed meanwhile
      // No recording to play again: a refused game keeps its verdict (its
      // recording was not kept), any other cannot show its total and is
      // refused. (Removed meanwhile, Reenter passes it over.)
      ++refused;
      if (game.status == GameStatus::Refused) continue;
      judged = Reentry{id, GameStatus::Refused, "its recording is not stored", game.structure, game.speed,
                       game.randomSquares, game.total};
      verdicts.push_back(std::move(judged));
      continue;
    }
    std::string why;
    if (!JudgeSubmission(setup, recording, seed, false, judged, why)) {
      std::fprintf(stderr, "stakblok-server: game %lld could not be verified (%s); nothing changed\n",
                   static_cast<long long>(id), why.c_str());
      return 1;
    }
    judged.id = id;
    ++(judged.status == GameStatus::Entered ? entered : refused);
    verdicts.push_back(std::move(judged));
  }
  if (!store.Reenter(verdicts)) {
    std::fprintf(stderr, "stakblok-server: the database cannot take the verdicts; nothing changed\n");
    return 1;
  }
  std::printf("stakblok-server: tables rebuilt: %d entered, %d refused%s\n", entered, refused,
              queued > 0 ? (", " + std::to_string(queued) + " still queued, passed over").c_str() : "");
  return 0;
}
