// The server's two long jobs on stored games, on each store: stopped with
// SIGTERM while games are being verified and more wait behind them, it
// ends within its bound and leaves every unfinished game queued for the
// next; and --rebuild on several verifiers gives what it gives on one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postgres_db.h"
#include "recording/replay_file.h"
#include "seeded_games.h"
#include "server/store.h"
#include "server_process.h"
#include "stand_in_games.h"
#include "support/headless_run.h"

namespace {

struct StoreKind {
  const char* name;
  // A new, empty database: a file's path or a URL.
  std::string (*make)(std::string& why);
};

std::string NewSqliteDatabase(std::string&) { return MakeTempDir() + "/world.db"; }

// Game i's seed, as a challenge gives one: 16 hex digits.
std::string SeedOf(std::size_t i) {
  char seed[17];
  std::snprintf(seed, sizeof seed, "%016llx", 0x5eed0000ull + i);
  return seed;
}

const StoreKind Stores[] = {{"sqlite", NewSqliteDatabase}, {"postgresql", NewPostgresDatabase}};

// Real games recorded from their own seeds, stored as a server stores them.
struct Seeded {
  std::string recording;
  std::int32_t total = 0;  // what the recording says, which its replay gives
};

class StoredGamesTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    data_ = MakeTempDir();
    CopyDataFiles(data_);
  }

  // A new database of this kind; empty (the test failed) when none can be made.
  std::string NewDatabase() {
    std::string why;
    const std::string where = GetParam().make(why);
    EXPECT_FALSE(where.empty()) << why;
    return where;
  }

  // `count` games, game i recorded from SeedOf(i).
  std::vector<Seeded> Record(int count) {
    std::vector<std::string> seeds;
    for (int i = 0; i < count; ++i) seeds.push_back(SeedOf(static_cast<std::size_t>(i)));
    std::string why;
    const std::vector<std::string> bytes = RecordSeededGames(seeds, ShortGameKeys, why);
    EXPECT_EQ(bytes.size(), seeds.size()) << why;
    std::vector<Seeded> games;
    for (const std::string& b : bytes) {
      std::vector<ReplayGame> parsed;
      EXPECT_TRUE(ParseReplay(b, parsed, why)) << why;
      games.push_back({b, parsed.empty() ? 0 : parsed[0].total});
    }
    return games;
  }

  // Game i with its challenge (SeedOf(i), as Record made it), as
  // `status`, with `total` in place of its own.
  static void Save(Store& store, std::size_t i, const std::string& recording, GameStatus status, std::int32_t total) {
    const std::string token = "token" + std::to_string(i);
    ASSERT_TRUE(store.AddChallenge({token, std::stoull(SeedOf(i), nullptr, 16), 4000000000, false}));
    NewGame game;
    game.token = token;
    game.name = "Player " + std::to_string(i);
    game.recording = recording;
    game.status = status;
    game.structure = 1;
    game.speed = "Normal";
    game.total = total;
    game.enteredAt = 1800000000 + static_cast<std::int64_t>(i);
    std::int64_t id = 0;
    ASSERT_EQ(store.SaveGame(game, id), SaveOutcome::Saved);
  }

  std::unique_ptr<Store> Open(const std::string& where) {
    std::string why;
    std::unique_ptr<Store> store = OpenStore(where, why);
    EXPECT_NE(store, nullptr) << why;
    return store;
  }

  std::vector<GameStatus> Statuses(Store& store) {
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(store.GameIds(ids));
    std::vector<GameStatus> statuses;
    for (const std::int64_t id : ids) {
      StoredGame game;
      EXPECT_EQ(store.FindGame(id, game), Lookup::Found);
      statuses.push_back(game.status);
    }
    return statuses;
  }

  std::string data_;
};

// A worker and a server, each verifying two queued games (held for longer
// than anyone waits) with two more queued behind them, told to stop: each
// ends at the first second past its bound, took no other game, and every
// game is still queued; a worker after it enters them all.
TEST_P(StoredGamesTest, SigtermEndsWithinItsBoundAndLeavesTheGamesQueued) {
  const std::vector<Seeded> games = Record(4);
  ASSERT_EQ(games.size(), 4u);
  for (const bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "a worker" : "a server");
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    {
      std::unique_ptr<Store> store = Open(db);
      ASSERT_NE(store, nullptr);
      for (std::size_t i = 0; i < games.size(); ++i) Save(*store, i, games[i].recording, GameStatus::Queued, 0);
    }
    const HoldingGame holding;
    std::vector<std::string> args = {"--db", db, "--data", data_, "--verifiers", "2", "--stop-seconds", "1",
                                     "--game", holding.program};
    if (worker) args.push_back("--worker");
    else args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const ServerCommand running = StartServerCommand(args);
    ASSERT_TRUE(holding.WaitBegun(2)) << ReadFileBytes(running.err);

    const auto told = std::chrono::steady_clock::now();
    kill(running.pid, SIGTERM);
    // The holds last a minute, and the replay's own wall-clock kill comes
    // after more than ten seconds: ended before either, it stopped them.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && (ended = waitpid(running.pid, &status, WNOHANG)) == 0; ++i) usleep(20000);
    if (ended == 0) {
      kill(running.pid, SIGKILL);
      waitpid(running.pid, &status, 0);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
    const std::string log = ReadFileBytes(running.err);
    ASSERT_EQ(ended, running.pid) << "still running 6 s after SIGTERM with --stop-seconds 1\n" << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("2 verifications still running after 1 s are stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("stakblok-server: stopped"), std::string::npos) << log;
    EXPECT_EQ(holding.Begun(), 2) << "a queued game taken after SIGTERM (" << took << " s)\n" << log;
    std::unique_ptr<Store> store = Open(db);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Statuses(*store), std::vector<GameStatus>(4, GameStatus::Queued)) << log;

    // The next one, with the real game, enters all four with their own totals.
    const ServerCommand next = StartServerCommand({"--worker", "--db", db, "--data", data_, "--verifiers", "2"});
    std::vector<GameStatus> statuses;
    for (int i = 0; i < 600; ++i) {
      statuses = Statuses(*store);
      if (std::count(statuses.begin(), statuses.end(), GameStatus::Queued) == 0) break;
      usleep(100000);
    }
    kill(next.pid, SIGTERM);
    EXPECT_EQ(WaitServerCommand(next).status, 0);
    EXPECT_EQ(statuses, std::vector<GameStatus>(4, GameStatus::Entered));
    std::vector<TableEntry> table;
    ASSERT_TRUE(store->Table(0, 10, table));
    std::vector<std::int32_t> totals, expected;
    for (const TableEntry& entry : table) totals.push_back(entry.total);
    for (const Seeded& game : games) expected.push_back(game.total);
    std::sort(totals.begin(), totals.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(totals, expected);
  }
}

// The same stored games, their totals changed behind the server's back,
// one of them a recording whose total was raised, one queued, made again
// on one verifier and on four (which play at least two at once): the same
// tables, the same verdicts, the same final line, and a line as each tenth
// is played.
TEST_P(StoredGamesTest, RebuildOnFourVerifiersGivesWhatItGivesOnOne) {
  const std::vector<Seeded> games = Record(7);
  ASSERT_EQ(games.size(), 7u);
  std::vector<ReplayGame> cheated;
  std::string why;
  ASSERT_TRUE(ParseReplay(games[5].recording, cheated, why)) << why;
  cheated[0].total += 10;
  const std::string cheat = EncodeReplay(cheated);

  const OverlappingGame overlapping;
  struct Run {
    std::string db, out, err;
    std::vector<TableEntry> table;
    std::vector<StoredGame> stored;
  };
  std::vector<Run> runs(2);
  for (int r = 0; r < 2; ++r) {
    Run& run = runs[r];
    run.db = NewDatabase();
    ASSERT_FALSE(run.db.empty());
    std::unique_ptr<Store> store = Open(run.db);
    ASSERT_NE(store, nullptr);
    for (std::size_t i = 0; i < 5; ++i) Save(*store, i, games[i].recording, GameStatus::Entered, games[i].total + 1000);
    Save(*store, 5, cheat, GameStatus::Entered, cheated[0].total);
    Save(*store, 6, games[6].recording, GameStatus::Queued, 0);
    store.reset();

    std::vector<std::string> args = {"--db", run.db, "--data", data_, "--rebuild", "--verifiers", r == 0 ? "1" : "4"};
    if (r == 1) args.insert(args.end(), {"--game", overlapping.program});
    const CommandResult rebuilt = RunServerCommand(args);
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    run.out = rebuilt.out;
    run.err = rebuilt.err;
    store = Open(run.db);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->Table(0, 100, run.table));
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(store->GameIds(ids));
    for (const std::int64_t id : ids) {
      StoredGame game;
      EXPECT_EQ(store->FindGame(id, game), Lookup::Found);
      run.stored.push_back(game);
    }
  }
  EXPECT_TRUE(overlapping.Overlapped()) << "four verifiers never played two games at once";

  EXPECT_EQ(runs[0].out, "stakblok-server: tables rebuilt: 5 entered, 1 refused, 1 still queued, passed over\n");
  EXPECT_EQ(runs[1].out, runs[0].out);
  ASSERT_EQ(runs[0].table.size(), 5u);
  ASSERT_EQ(runs[1].table.size(), runs[0].table.size());
  for (std::size_t i = 0; i < runs[0].table.size(); ++i) {
    const TableEntry &one = runs[0].table[i], &four = runs[1].table[i];
    EXPECT_EQ(four.game, one.game);
    EXPECT_EQ(four.total, one.total);
    EXPECT_EQ(four.rank, one.rank);
    EXPECT_EQ(one.total, games[static_cast<std::size_t>(one.game - runs[0].stored.front().id)].total)
        << "game " << one.game << " keeps a total its replay did not give";
  }
  ASSERT_EQ(runs[1].stored.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(runs[1].stored[i].status, runs[0].stored[i].status) << i;
    EXPECT_EQ(runs[1].stored[i].reason, runs[0].stored[i].reason) << i;
    EXPECT_EQ(runs[1].stored[i].total, runs[0].stored[i].total) << i;
  }
  EXPECT_EQ(runs[0].stored[5].status, GameStatus::Refused);
  EXPECT_EQ(runs[0].stored[6].status, GameStatus::Queued);

  // Seven games: each one another tenth, the last "7 of 7".
  for (const Run& run : runs) {
    EXPECT_NE(run.err.find("stakblok-server: rebuilding: 7 of 7 games played\n"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 7) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoredGamesTest, ::testing::ValuesIn(Stores),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

}  // namespace
