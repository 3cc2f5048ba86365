// A world database of real games for bench/rebuild_time.sh: each recorded
// headless from a seed of its own, played again by the game's --verify as
// a submission is, and stored with its challenge and the verdict, so that
// --rebuild has every game to play again.
//
//   bench_seed_verified DB GAMES
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording/replay_file.h"
#include "server/judging.h"
#include "server/seeded_games.h"
#include "server/store.h"
#include "server/verification.h"
#include "support/headless_run.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long count = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
  if (argc != 3 || *end != '\0' || count < 1 || count > 100000) {
    std::fprintf(stderr, "usage: bench_seed_verified DB GAMES (1 to 100000)\n");
    return 2;
  }
  std::vector<std::string> seeds;
  for (long i = 0; i < count; ++i) {
    char seed[17];
    std::snprintf(seed, sizeof seed, "%016llx", 0xbe5c0000ull + static_cast<unsigned long long>(i));
    seeds.emplace_back(seed);
  }
  std::string why;
  const int jobs = std::max(1, std::min(6, static_cast<int>(std::thread::hardware_concurrency())));
  const std::vector<std::string> recordings = RecordSeededGames(seeds, ShortGameKeys, why, jobs, 3600);
  if (recordings.size() != seeds.size()) {
    std::fprintf(stderr, "bench_seed_verified: %s\n", why.c_str());
    return 1;
  }

  VerifySetup setup;
  setup.program = STAKBLOK_EXE;
  setup.dataDir = MakeTempDir();
  CopyDataFiles(setup.dataDir);
  setup.tempDir = MakeTempDir();
  if (!GameVersion(setup.program, setup.version, why)) {
    std::fprintf(stderr, "bench_seed_verified: %s\n", why.c_str());
    return 1;
  }
  // Judged as a server judges a submission, so that what is stored is what
  // a server would have stored.
  std::vector<Reentry> verdicts(recordings.size());
  std::vector<std::string> faults(recordings.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < recordings.size();)
        if (!JudgeSubmission(setup, recordings[i], std::stoull(seeds[i], nullptr, 16), false, verdicts[i], faults[i]) &&
            faults[i].empty())
          faults[i] = "it could not be verified";
    });
  for (std::thread& t : threads) t.join();

  std::unique_ptr<Store> store = OpenStore(argv[1], why);
  if (!store) {
    std::fprintf(stderr, "bench_seed_verified: %s\n", why.c_str());
    return 1;
  }
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const Reentry& judged = verdicts[i];
    if (!faults[i].empty() || judged.status != GameStatus::Entered) {
      std::fprintf(stderr, "bench_seed_verified: game %zu did not verify: %s\n", i,
                   faults[i].empty() ? judged.reason.c_str() : faults[i].c_str());
      return 1;
    }
    const std::string token = "bench" + std::to_string(i);
    NewGame game;
    game.token = token;
    game.name = "Player " + std::to_string(i);
    game.recording = recordings[i];
    game.status = judged.status;
    game.structure = judged.structure;
    game.speed = judged.speed;
    game.randomSquares = judged.randomSquares;
    game.total = judged.total;
    game.enteredAt = 1800000000 + static_cast<std::int64_t>(i);
    std::int64_t id = 0;
    if (!store->AddChallenge({token, std::stoull(seeds[i], nullptr, 16), 4000000000, false}) ||
        store->SaveGame(game, id) != SaveOutcome::Saved) {
      std::fprintf(stderr, "bench_seed_verified: cannot fill the database (game %zu)\n", i);
      return 1;
    }
  }
  return 0;
}
