// The store's cases, one table run against each implementation.
#include <signal.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "postgres_db.h"
#include "server/store.h"
#include "support/headless_run.h"

namespace {

// The schema's version as this program makes it: one step a migration.
const std::string CurrentSchema = "5";

// Holds what differs between the two databases, so that one test body runs on both. Only `leases`
// makes a test branch; the functions let a test look at, or change, the database without going
// through the store it is checking.
struct StoreKind {
  const char* name;
  // A new, empty store; `where` names it so that it can be opened again.
  std::function<std::string(std::string& why)> where;
  // Whether a claim on a queued game is a lease that lapses (SQLite), or
  // lasts as long as the claiming connection (PostgreSQL).
  bool leases;
  // The first value `sql` gives, run behind the store's back; empty when
  // it gives no row.
  std::function<std::string(const std::string& where, const std::string& sql)> value;
  // What the games and their recordings take on disk, in bytes.
  std::function<std::int64_t(const std::string& where)> footprint;
};

// Opens a connection of its own for each call and steps the statement once. That is enough to run
// a whole UPDATE, DELETE or ALTER, which is how the tests change the schema with it; of a query it
// gives the first column of the first row. Only the first statement in `sql` is compiled, so each
// call passes one. A NULL comes back as an empty string, just as no row does.
std::string SqliteValue(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    // The store under test may have the file locked at this moment; wait up to 5 s for it instead
    // of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    // A statement that did not compile is never stepped: its error code is carried into `step`, so
    // the one check below reports both kinds of failure.
    const int step = prepared == SQLITE_OK ? sqlite3_step(s) : prepared;
    if (step == SQLITE_ROW && sqlite3_column_text(s, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    else if (step != SQLITE_ROW && step != SQLITE_DONE)
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    // Finalized before the close, because sqlite3_close refuses a connection that still has
    // statements. On a statement that was never made, this does nothing.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return value;
}

std::int64_t SqliteFootprint(const std::string& path) {
  // What the write-ahead log holds goes into the file first.
  SqliteValue(path, "PRAGMA wal_checkpoint(TRUNCATE)");
  // Only the main file is measured, so pages still waiting in the log would be missed without the
  // checkpoint above.
  struct stat file {};
  EXPECT_EQ(stat(path.c_str(), &file), 0) << path;
  return file.st_size;
}

// Fits PostgresValue to the shape of StoreKind::value: a failure becomes a test failure that
// quotes the statement, and the caller gets whatever `value` holds.
std::string PostgresSqlValue(const std::string& url, const std::string& sql) {
  std::string value, why;
  EXPECT_TRUE(PostgresValue(url, sql, value, why)) << sql << ": " << why;
  return value;
}

std::int64_t PostgresFootprint(const std::string& url) {
  // The total size takes in indexes and the TOAST table, where PostgreSQL moves large values; the
  // size of the plain table would hardly show a stored megabyte.
  return std::stoll(PostgresSqlValue(url, "SELECT pg_total_relation_size('games') + pg_total_relation_size('recordings')"));
}

// For SQLite a path in a new folder is enough, since opening the store creates the file;
// PostgreSQL needs a database made first, which can fail and then says why.
const StoreKind Kinds[] = {
    {"sqlite", [](std::string&) { return MakeTempDir() + "/world.db"; }, true, SqliteValue, SqliteFootprint},
    {"postgresql", NewPostgresDatabase, false, PostgresSqlValue, PostgresFootprint},
};

// In the unit of the `now` handed to TakeQueued: a claim made at 1000 still holds at 1089 and has
// lapsed at 1090. It matters only where `leases` is true.
constexpr std::int64_t Lease = 90;
// The version of the game the verifiers here replay, and the queued games'.
const std::string Version = "1.0";

// Gives each test a new database, the store open on it and helpers that fill it. Time is an
// argument, not the clock: games are entered at 1000, tokens last until 2000 unless a test says
// otherwise, and a test passes a later `now` to let a wait or a lease run out. `where_` outlives
// `store_`, so a test can close the store, change the database with Sql and open it again.
class StoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use `store_` without
  // checking it first.
  void SetUp() override {
    std::string why;
    where_ = GetParam().where(why);
    ASSERT_FALSE(where_.empty()) << why;
    store_ = OpenStore(where_, why);
    ASSERT_NE(store_, nullptr) << why;
  }

  // The store opened again with a queue of at most `bytes`.
  void OpenWithQueueBytes(std::uint64_t bytes) {
    // The games already stored stay; only the bound changes. Callers wrap this in
    // ASSERT_NO_FATAL_FAILURE because an ASSERT inside a helper returns from the helper alone, and
    // the test would go on with a null store.
    StoreSettings settings;
    settings.maxQueuedBytes = bytes;
    std::string why;
    store_ = OpenStore(where_, why, settings);
    ASSERT_NE(store_, nullptr) << why;
  }

  // The counter makes each token new within the test ("t1", "t2"), as a token takes one game only.
  // The seed 0x1234 is what later checks expect back from FindChallenge, FindSubmission and a
  // claimed job.
  std::string NewToken(std::int64_t expires = 2000) {
    const std::string token = "t" + std::to_string(++tokens_);
    EXPECT_TRUE(store_->AddChallenge({token, 0x1234, expires, false}));
    return token;
  }

  // Saves a game that the store is expected to take and gives its id, or 0 if it was not saved.
  // With no recording given, the bytes are "bytes of " and the name, which the tests compare with
  // or count: "bytes of a" is 10 bytes long. The reason is filled in for a refused game alone.
  std::int64_t Save(const std::string& name, int structure, std::int32_t total,
                    GameStatus status = GameStatus::Entered, const std::string& client = "",
                    const std::string& recording = "") {
    NewGame game;
    game.token = NewToken();
    game.name = name;
    game.recording = recording.empty() ? "bytes of " + name : recording;
    game.client = client;
    game.programVersion = Version;
    game.status = status;
    game.reason = status == GameStatus::Refused ? "went another way" : "";
    game.structure = structure;
    game.speed = "Normal";
    game.total = total;
    game.enteredAt = 1000;
    std::int64_t id = 0;
    EXPECT_EQ(store_->SaveGame(game, id), SaveOutcome::Saved) << name;
    return id;
  }

  // One more game for the queue, under a new token: what the store said.
  SaveOutcome SaveQueued(const std::string& recording, const std::string& client = "") {
    // Unlike Save, it checks nothing, because its callers expect some of these games to be turned
    // away. The program version stays empty.
    NewGame game;
    game.token = NewToken();
    game.name = "more";
    game.status = GameStatus::Queued;
    game.client = client;
    game.recording = recording;
    game.enteredAt = 1000;
    std::int64_t id = 0;
    return store_->SaveGame(game, id);
  }

  // The names in the order the table gives them, so comparing the list checks the ranking as well
  // as who is in it. Structure 0 asks for the table over every structure.
  std::vector<std::string> Names(int structure, int limit = 10) {
    std::vector<std::string> names;
    std::vector<TableEntry> table;
    EXPECT_TRUE(store_->Table(structure, limit, table));
    for (const TableEntry& e : table) names.push_back(e.name);
    return names;
  }

  std::string Recording(std::int64_t id) {
    std::string bytes;
    EXPECT_EQ(store_->FindRecording(id, bytes), Lookup::Found) << id;
    return bytes;
  }

  std::string Sql(const std::string& sql) { return GetParam().value(where_, sql); }

  // The store closed and its database taken back to the schema before
  // the queue counted attempts and versions (4).
  void BackToSchema4() {
    // Closed first, so the store holds no connection while its tables change underneath it. The
    // index goes before the columns because SQLite will not drop a column that an index uses, and
    // without the row for version 5 the next OpenStore has that step to do again. `store_` is left
    // null: the caller must open it before using a helper that needs it, though Sql works
    // meanwhile.
    store_.reset();
    for (const char* sql : {"DROP INDEX games_parked", "ALTER TABLE games DROP COLUMN attempts",
                            "ALTER TABLE games DROP COLUMN not_before", "ALTER TABLE games DROP COLUMN program_version",
                            "DELETE FROM schema_version WHERE version = 5"})
      Sql(sql);
  }

  // A verification that fails for our reasons at `now`, and again until
  // the game (which has failed `failed` times) is parked: each time it is
  // taken again once its wait has passed, and not before. The time it was
  // parked.
  std::int64_t FailUntilParked(std::int64_t id, std::int64_t now, int failed = 0) {
    // `attempt` numbers the failure about to happen, and the job carries those before it. Called
    // with `failed` = 1, the loop starts at attempt 2 and expects `job->attempts` to be 1.
    for (int attempt = failed + 1; attempt <= MaxQueueAttempts; ++attempt) {
      std::unique_ptr<QueuedJob> job;
      EXPECT_EQ(store_->TakeQueued(now, Lease, Version, {}, job), Lookup::Found) << attempt;
      // The EXPECT above does not stop the helper, and the lines below would read through a null
      // job.
      if (!job) return now;
      EXPECT_EQ(job->id, id);
      EXPECT_EQ(job->attempts, attempt - 1);
      EXPECT_TRUE(job->Retry("the verifier crashed", now));
      // The claim is let go here, so that what the next TakeQueued finds depends on the wait alone
      // and not on a game still held.
      job.reset();
      // Leaves before `now` moves on, so the time returned is that of the Retry that parked the
      // game.
      if (attempt == MaxQueueAttempts) break;
      const std::int64_t wait = RetryDelaySeconds(attempt);
      std::unique_ptr<QueuedJob> early;
      // Both edges of the wait are tried: one second before its end nothing is found, and the next
      // turn of the loop takes the game at exactly `now + wait`.
      EXPECT_EQ(store_->TakeQueued(now + wait - 1, Lease, Version, {}, early), Lookup::Missing) << attempt;
      now += wait;
    }
    return now;
  }

  std::string where_;
  std::unique_ptr<Store> store_;
  int tokens_ = 0;
};

TEST_P(StoreTest, TablesBestFirstEqualTotalsInTheOrderEntered) {
  const std::int64_t a = Save("a", 1, 50);
  Save("b", 2, 80);
  Save("c", 1, 50);
  const std::int64_t d = Save("d", 1, 80);
  Save("e", 3, 10);
  Save("x", 1, 999, GameStatus::Refused);
  // The two 80s come first, b before d because it was saved first, then the two 50s in the same
  // way. The refused game is missing, though its 999 would lead.
  EXPECT_EQ(Names(0), (std::vector<std::string>{"b", "d", "a", "c", "e"}));
  EXPECT_EQ(Names(1), (std::vector<std::string>{"d", "a", "c"}));
  EXPECT_EQ(Names(0, 2), (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(Names(6).empty());
  std::vector<TableEntry> table;
  ASSERT_TRUE(store_->Table(1, 10, table));
  ASSERT_EQ(table.size(), 3u);
  // A rank counts within the table asked for: d is first in structure 1 but second over all,
  // behind b.
  EXPECT_EQ(table[1].rank, 2);
  EXPECT_EQ(table[1].game, a);
  EXPECT_EQ(table[1].total, 50);
  EXPECT_EQ(table[1].speed, "Normal");
  EXPECT_EQ(table[1].enteredAt, 1000);
  EXPECT_EQ(store_->RankOf(d, 1), 1);
  EXPECT_EQ(store_->RankOf(d, 0), 2);
  EXPECT_EQ(store_->RankOf(a, 1), 2);
}

TEST_P(StoreTest, AGameIsKeptWithItsRecordingAndItsTokenOnce) {
  const std::int64_t id = Save("ann", 4, 120);
  StoredGame game;
  ASSERT_EQ(store_->FindGame(id, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Entered);
  EXPECT_EQ(game.name, "ann");
  EXPECT_EQ(game.total, 120);
  EXPECT_EQ(Recording(id), "bytes of ann");
  const std::int64_t refused = Save("bob", 4, 900, GameStatus::Refused);
  ASSERT_EQ(store_->FindGame(refused, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Refused);
  EXPECT_EQ(game.reason, "went another way");
  // One past the last id given out, so no such game exists yet.
  EXPECT_EQ(store_->FindGame(refused + 1, game), Lookup::Missing);
  std::string bytes;
  EXPECT_EQ(store_->FindRecording(refused + 1, bytes), Lookup::Missing);
  EXPECT_EQ(store_->FindRecording(refused, bytes), Lookup::Missing) << "a refused game keeps no recording";

  // A recording holds any bytes.
  NewGame binary;
  binary.token = NewToken();
  // The length is given because the bytes begin with a zero: built from the pointer alone, the
  // string would be empty, and the check would pass without testing anything.
  binary.recording = std::string("\0\xff\x01SBRP\0", 8);
  binary.name = "bin";
  binary.status = GameStatus::Entered;
  std::int64_t binaryId = 0;
  ASSERT_EQ(store_->SaveGame(binary, binaryId), SaveOutcome::Saved);
  EXPECT_EQ(Recording(binaryId), binary.recording);

  // A token used, expired or unknown takes no game: nothing is written.
  NewGame late;
  late.name = "late";
  late.recording = "r";
  late.status = GameStatus::Entered;
  late.total = 5000;
  late.enteredAt = 1000;
  const std::string used = NewToken();
  std::int64_t ignored = 0;
  late.token = used;
  ASSERT_EQ(store_->SaveGame(late, ignored), SaveOutcome::Saved);
  const std::vector<std::string> before = Names(0);
  // The id the next row would get, noted before the loop because `ignored` is handed to SaveGame
  // again. Together with the unchanged table it shows that a turned-away game left no row.
  const std::int64_t next = ignored + 1;
  // The second token expires at 1000, the very second the game is entered, and is already too
  // late: a token is good only before its expiry. The first was spent by the save above.
  for (const std::string& token : {used, NewToken(1000), std::string("unknown")}) {
    late.token = token;
    EXPECT_EQ(store_->SaveGame(late, ignored), SaveOutcome::TokenGone) << token;
    EXPECT_EQ(Names(0), before) << token;
    EXPECT_EQ(store_->FindGame(next, game), Lookup::Missing) << token;
  }
  Challenge challenge;
  ASSERT_EQ(store_->FindChallenge(used, challenge), Lookup::Found);
  EXPECT_TRUE(challenge.used);
  EXPECT_EQ(challenge.seed, 0x1234u);
  EXPECT_EQ(store_->FindChallenge("unknown", challenge), Lookup::Missing);
}

// A game sent again is found by its token, refused or queued as well as
// entered, with the size and hash of what was sent the first time.
TEST_P(StoreTest, AGameIsFoundByItsToken) {
  for (const GameStatus status : {GameStatus::Entered, GameStatus::Refused, GameStatus::Queued}) {
    NewGame sent;
    sent.token = NewToken();
    sent.name = "ann";
    sent.recording = "the bytes sent";
    sent.status = status;
    sent.reason = status == GameStatus::Refused ? "went another way" : "";
    sent.total = 120;
    sent.enteredAt = 1000;
    std::int64_t id = 0;
    ASSERT_EQ(store_->SaveGame(sent, id), SaveOutcome::Saved);
    StoredGame found;
    ASSERT_EQ(store_->FindGameByToken(sent.token, found), Lookup::Found);
    EXPECT_EQ(found.id, id);
    EXPECT_EQ(found.status, status);
    EXPECT_EQ(found.reason, sent.reason);
    EXPECT_EQ(found.total, 120);
    // For the refused game these can come only from the size and hash stored with it, as its bytes
    // are not kept.
    EXPECT_EQ(found.recordingSize, static_cast<std::int64_t>(sent.recording.size()));
    EXPECT_EQ(found.recordingHash, RecordingHash(sent.recording));
  }
  // A token handed out and never used has no game, nor has one unknown.
  StoredGame none;
  EXPECT_EQ(store_->FindGameByToken(NewToken(), none), Lookup::Missing);
  EXPECT_EQ(store_->FindGameByToken("unknown", none), Lookup::Missing);
}

TEST_P(StoreTest, OpenedAgainItKeepsItsGamesAndItsSchema) {
  const std::int64_t id = Save("kept", 2, 77);
  EXPECT_TRUE(store_->Healthy());
  // Closed before it is opened again, so what is found next was read back from the database and
  // not from the old store.
  store_.reset();
  std::string why;
  store_ = OpenStore(where_, why);
  ASSERT_NE(store_, nullptr) << why;
  EXPECT_EQ(Names(2), std::vector<std::string>{"kept"});
  EXPECT_EQ(Recording(id), "bytes of kept");
}

TEST_P(StoreTest, AGameRemovedLeavesNothingAndNewVerdictsReplaceTheStoredOnes) {
  const std::int64_t a = Save("a", 1, 50), b = Save("b", 1, 80), c = Save("c", 2, 30, GameStatus::Refused);
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(store_->GameIds(ids));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a, b, c}));
  std::string recording;
  std::optional<std::uint64_t> seed;
  ASSERT_EQ(store_->FindSubmission(a, recording, seed), Lookup::Found);
  EXPECT_EQ(recording, "bytes of a");
  EXPECT_EQ(seed, std::optional<std::uint64_t>(0x1234u));
  // A rebuild replays recordings, so a game with none is reported as Missing here although
  // FindGame still finds it.
  EXPECT_EQ(store_->FindSubmission(c, recording, seed), Lookup::Missing) << "refused, it has no recording to replay";

  EXPECT_EQ(store_->RemoveGame(b), Lookup::Found);
  EXPECT_EQ(store_->RemoveGame(b), Lookup::Missing);
  EXPECT_EQ(store_->RemoveGame(c + 1), Lookup::Missing);
  StoredGame game;
  EXPECT_EQ(store_->FindGame(b, game), Lookup::Missing);
  EXPECT_EQ(store_->FindRecording(b, recording), Lookup::Missing);
  EXPECT_EQ(store_->FindSubmission(b, recording, seed), Lookup::Missing);
  EXPECT_EQ(Names(0), std::vector<std::string>{"a"});

  // A game removed since its verdict was made (b) is passed over.
  std::vector<Reentry> verdicts(3);
  // The fields are id, status, reason, structure, speed, random squares and total. The verdicts
  // cross over: a goes from entered to refused and c from refused to entered, so both directions
  // are checked in one call.
  verdicts[0] = {a, GameStatus::Refused, "went another way", 1, "Normal", 0, 50};
  verdicts[1] = {b, GameStatus::Entered, "", 1, "Normal", 0, 80};
  verdicts[2] = {c, GameStatus::Entered, "", 3, "Fast", 7, 60};
  ASSERT_TRUE(store_->Reenter(verdicts));
  EXPECT_EQ(Names(0), std::vector<std::string>{"c"});
  // c was saved under structure 2 and re-entered under 3; had the structure not been replaced, it
  // would turn up here.
  EXPECT_TRUE(Names(2).empty());
  ASSERT_EQ(store_->FindGame(c, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Entered);
  EXPECT_EQ(game.reason, "");
  EXPECT_EQ(game.structure, 3);
  EXPECT_EQ(game.speed, "Fast");
  EXPECT_EQ(game.randomSquares, 7);
  EXPECT_EQ(game.total, 60);
  ASSERT_EQ(store_->FindGame(a, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Refused);
  EXPECT_EQ(game.reason, "went another way");
  // Still the 10 bytes of "bytes of a": size and hash outlast the recording that the new verdict
  // removes.
  EXPECT_EQ(game.recordingSize, 10);
  EXPECT_EQ(game.recordingHash, RecordingHash("bytes of a"));
  EXPECT_EQ(store_->FindRecording(a, recording), Lookup::Missing) << "refused now, its recording goes";
  ASSERT_TRUE(store_->GameIds(ids));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a, c}));
}

// A second verifier on the same database, as another process would be.
std::unique_ptr<Store> OpenAgain(const std::string& where) {
  std::string why;
  std::unique_ptr<Store> store = OpenStore(where, why);
  EXPECT_NE(store, nullptr) << why;
  return store;
}

TEST_P(StoreTest, AQueuedGameIsClaimedByOneVerifierAloneAndEnteredOnce) {
  const std::int64_t entered = Save("early", 1, 40);
  const std::int64_t a = Save("qa", 1, 500, GameStatus::Queued), b = Save("qb", 2, 600, GameStatus::Queued);
  StoredGame game;
  ASSERT_EQ(store_->FindGame(a, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Queued);
  EXPECT_EQ(Names(0), std::vector<std::string>{"early"}) << "a queued game is in no table";
  // A rebuild's verdicts pass a queued game over: its verifier will judge it.
  ASSERT_TRUE(store_->Reenter({{a, GameStatus::Entered, "", 1, "Normal", 0, 500}}));
  ASSERT_EQ(store_->FindGame(a, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Queued);

  // Three verifiers, each with a database connection of its own, ask at
  // once for the two games: each game goes to one of them, the oldest
  // first, and the third finds none.
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < 3; ++i) stores.push_back(OpenAgain(where_));
  ASSERT_TRUE(stores[0] && stores[1] && stores[2]);
  // Declared after `stores`, and so destroyed before them: a job must be gone before the store it
  // was claimed through.
  std::vector<std::unique_ptr<QueuedJob>> jobs(3);
  // Starts as Failed, so a slot that was never written cannot pass for a verifier that found
  // nothing.
  std::vector<Lookup> found(3, Lookup::Failed);
  std::latch ready(3);
  std::vector<std::thread> verifiers;
  for (int i = 0; i < 3; ++i)
    verifiers.emplace_back([&, i] {
      // Starting threads takes time; the latch holds each one until all three are here, so the
      // claims really compete. Each thread writes only to its own slots, which therefore need no
      // lock.
      ready.arrive_and_wait();
      found[i] = stores[i]->TakeQueued(1000, Lease, Version, {}, jobs[i]);
    });
  for (std::thread& t : verifiers) t.join();
  // Which verifier gets which game is not fixed, so the ids are compared as a group. A multiset
  // keeps a game that was handed out twice: {a, b, b} would shrink to {a, b} in a set.
  std::multiset<std::int64_t> taken;
  int missing = 0;
  for (int i = 0; i < 3; ++i) {
    if (found[i] == Lookup::Found) taken.insert(jobs[i]->id);
    else missing += found[i] == Lookup::Missing;
  }
  EXPECT_EQ(taken, (std::multiset<std::int64_t>{a, b}));
  EXPECT_EQ(missing, 1);
  std::unique_ptr<QueuedJob> none;
  EXPECT_EQ(store_->TakeQueued(1000, Lease, Version, {}, none), Lookup::Missing) << "a game held is taken by no one else";

  for (std::unique_ptr<QueuedJob>& job : jobs) {
    if (!job) continue;
    EXPECT_EQ(job->recording, job->id == a ? "bytes of qa" : "bytes of qb");
    EXPECT_EQ(job->seed, std::optional<std::uint64_t>(0x1234u));
    // What the replay gave, not what the file said.
    const bool isA = job->id == a;
    // Qa was saved with structure 1 and total 500 and is finished with structure 3 and total 70.
    // The tables below must show the second pair, which proves that the verdict's values replaced
    // the claimed ones.
    EXPECT_TRUE(job->Finish({job->id, isA ? GameStatus::Entered : GameStatus::Refused, isA ? "" : "went another way",
                             3, "Fast", 2, isA ? 70 : 600}));
  }
  jobs.clear();
  // Asked ten leases later, at 1900, so that a claim merely waiting to lapse would show up as
  // well.
  EXPECT_EQ(store_->TakeQueued(1000 + 10 * Lease, Lease, Version, {}, none), Lookup::Missing) << "nothing is left queued";
  EXPECT_EQ(Names(0), (std::vector<std::string>{"qa", "early"}));
  EXPECT_EQ(Names(3), std::vector<std::string>{"qa"});
  ASSERT_EQ(store_->FindGame(a, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Entered);
  EXPECT_EQ(game.total, 70);
  EXPECT_EQ(store_->RankOf(a, 0), 1);
  ASSERT_EQ(store_->FindGame(b, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Refused);
  EXPECT_EQ(game.reason, "went another way");
  ASSERT_EQ(store_->FindGame(entered, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Entered);
}

TEST_P(StoreTest, AClaimGivenUpOrWhoseVerifierDiedIsTakenAgainAtOnce) {
  const std::int64_t first = Save("q1", 1, 500, GameStatus::Queued), second = Save("q2", 1, 400, GameStatus::Queued);
  // Given up (the verification failed on our side): free at once.
  std::unique_ptr<QueuedJob> job;
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found);
  EXPECT_EQ(job->id, first);
  job.reset();
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found) << "a claim given up frees its game";
  EXPECT_EQ(job->id, first);
  job.reset();

  // A verifier in a process of its own takes both games and is killed
  // holding them.
  int taken[2];
  ASSERT_EQ(pipe(taken), 0);
  // The child opens its own store, since a database connection must not be used across a fork. It
  // reports through the pipe because a failed check in the child would not reach the test's
  // result, and leaves by _exit so that it runs none of the test program's exit handlers. The
  // alarm ends it if the parent never does.
  const pid_t verifier = fork();
  if (verifier == 0) {
    alarm(60);
    std::string why;
    std::unique_ptr<Store> own = OpenStore(where_, why);
    std::unique_ptr<QueuedJob> a, b;
    const char said = own && own->TakeQueued(1000, Lease, Version, {}, a) == Lookup::Found && a->id == first &&
                              own->TakeQueued(1000, Lease, Version, {}, b) == Lookup::Found && b->id == second
                          ? 'y'
                          : 'n';
    if (write(taken[1], &said, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies before writing gives the
  // read below an end of file; otherwise it would wait forever.
  close(taken[1]);
  char said = 0;
  ASSERT_EQ(read(taken[0], &said, 1), 1);
  close(taken[0]);
  EXPECT_EQ(said, 'y');
  std::unique_ptr<QueuedJob> none;
  EXPECT_EQ(store_->TakeQueued(1000, Lease, Version, {}, none), Lookup::Missing) << "the games are held";
  std::vector<std::int64_t> left = {first, second};
  if (GetParam().leases) {
    // A verifier that lives keeps its games for the whole lease; one that
    // hangs loses them when it lapses.
    EXPECT_EQ(store_->TakeQueued(1000 + Lease - 1, Lease, Version, {}, none), Lookup::Missing);
    // A live process holds both games, so only the passing of time can free them. Both leases ran
    // from 1000 and have lapsed at 1090; the older game comes first, is finished here, and leaves
    // only the second one for the part after the kill.
    ASSERT_EQ(store_->TakeQueued(1000 + Lease, Lease, Version, {}, job), Lookup::Found);
    EXPECT_EQ(job->id, first);
    EXPECT_TRUE(job->Finish({first, GameStatus::Entered, "", 1, "Normal", 0, 480}));
    job.reset();
    left = {second};
  }
  // SIGKILL gives the child no chance to run a destructor, so nothing on its side can hand the
  // claims back.
  kill(verifier, SIGKILL);
  int status = 0;
  // Waited for before the games are asked for again: a killed process keeps its process id until
  // it is reaped.
  ASSERT_EQ(waitpid(verifier, &status, 0), verifier);

  // The two connections' ends may reach the database in either order: the
  // games are taken in the order they come free.
  std::vector<std::int64_t> retaken;
  for (std::size_t n = 0; n < left.size(); ++n) {
    if (GetParam().leases) {
      // Its claim names the process, which has ended: taken at once, not
      // when the lease lapses.
      ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found);
    } else {
      // Its connection's end undoes the claim, as soon as the database
      // sees the connection gone.
      Lookup found = Lookup::Missing;
      // Looks up to 100 times, 0.1 s apart, so the database has about 10 s to notice that the
      // connection is gone. Any answer but Missing ends the loop, a failure included.
      for (int i = 0; i < 100 && (found = store_->TakeQueued(1000, Lease, Version, {}, job)) == Lookup::Missing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(found, Lookup::Found);
    }
    const std::int64_t id = job->id;
    retaken.push_back(id);
    EXPECT_TRUE(job->Finish({id, GameStatus::Entered, "", 1, "Normal", 0, id == first ? 480 : 380}));
    job.reset();
  }
  // Sorted to match `left`, which is in ascending order because `first` was saved before `second`.
  std::sort(retaken.begin(), retaken.end());
  EXPECT_EQ(retaken, left);
  EXPECT_EQ(Names(1), (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(store_->TakeQueued(2000 + Lease, Lease, Version, {}, none), Lookup::Missing);
}

TEST_P(StoreTest, AGameThatFailsForOurReasonsWaitsWhileThoseBehindItAreTakenThenIsParked) {
  const std::int64_t stuck = Save("stuck", 1, 500, GameStatus::Queued, "192.0.2.1"),
                     behind = Save("behind", 1, 400, GameStatus::Queued);
  std::unique_ptr<QueuedJob> job;
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found);
  ASSERT_EQ(job->id, stuck);
  ASSERT_TRUE(job->Retry("the verifier crashed", 1000));
  job.reset();
  // Put off: the next one is taken at once.
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found);
  EXPECT_EQ(job->id, behind);
  EXPECT_TRUE(job->Finish({behind, GameStatus::Entered, "", 1, "Normal", 0, 400}));
  job.reset();
  EXPECT_EQ(store_->TakeQueued(1000 + RetryDelaySeconds(1) - 1, Lease, Version, {}, job), Lookup::Missing);
  // Dropped unfinished (the database failed), a game counts no attempt.
  ASSERT_EQ(store_->TakeQueued(1000 + RetryDelaySeconds(1), Lease, Version, {}, job), Lookup::Found);
  EXPECT_EQ(job->attempts, 1);
  job.reset();

  // The attempts left, each after its wait, and it is parked.
  const std::int64_t parkedAt = FailUntilParked(stuck, 1000 + RetryDelaySeconds(1), 1);
  StoredGame game;
  ASSERT_EQ(store_->FindGame(stuck, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Parked);
  EXPECT_EQ(game.reason, "the verifier crashed");
  // Far beyond any wait, so a parked game that was only put off for long would be found here.
  EXPECT_EQ(store_->TakeQueued(parkedAt + 100000, Lease, Version, {}, job), Lookup::Missing) << "never taken parked";
  EXPECT_EQ(Recording(stuck), "bytes of stuck") << "kept with its recording";
  std::string recording;
  std::optional<std::uint64_t> seed;
  EXPECT_EQ(store_->FindSubmission(stuck, recording, seed), Lookup::Found) << "a rebuild judges it";

  // A second one parked: the view counts both and lists as many as asked,
  // the oldest first.
  const std::int64_t other = Save("other", 1, 300, GameStatus::Queued);
  // The helper expects this very game from each claim. It gets it because `stuck` is parked,
  // `behind` is entered and "waiting" is saved only afterwards.
  FailUntilParked(other, parkedAt);
  Save("waiting", 1, 200, GameStatus::Queued);
  QueueState state;
  // The limit shortens the list, not the counts: two games are parked and one is listed.
  ASSERT_TRUE(store_->Queue(1, state));
  EXPECT_EQ(state.queued, 1);
  EXPECT_EQ(state.parked, 2);
  ASSERT_EQ(state.parkedGames.size(), 1u);
  EXPECT_EQ(state.parkedGames[0].id, stuck);
  EXPECT_EQ(state.parkedGames[0].attempts, MaxQueueAttempts);
  EXPECT_EQ(state.parkedGames[0].reason, "the verifier crashed");
  ASSERT_TRUE(store_->Queue(100, state));
  EXPECT_EQ(state.parkedGames.size(), 2u);

  // Queued again: one by its number, then every parked one; an entered
  // game is neither queued nor parked.
  std::int64_t changed = -1;
  EXPECT_EQ(store_->Requeue(behind, changed), Lookup::Missing);
  EXPECT_EQ(store_->Requeue(other, changed), Lookup::Found);
  EXPECT_EQ(changed, 1);
  // The id 0 stands for every parked game. `other` was queued again just before, so only `stuck`
  // is left to change, and a second call finds none.
  EXPECT_EQ(store_->Requeue(0, changed), Lookup::Found);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(store_->Requeue(0, changed), Lookup::Found);
  EXPECT_EQ(changed, 0) << "none parked is no fault";
  ASSERT_TRUE(store_->Queue(100, state));
  EXPECT_EQ(state.queued, 3);
  EXPECT_EQ(state.parked, 0);
  // The clock is set back to 1000, before the failures that parked it, so this succeeds only if
  // requeueing cleared the time to wait for as well as the count of attempts.
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found) << "no wait left either";
  EXPECT_EQ(job->id, stuck);
  EXPECT_EQ(job->attempts, 0);
  EXPECT_EQ(job->client, "192.0.2.1") << "still its sender's share";
  EXPECT_TRUE(job->Finish({stuck, GameStatus::Entered, "", 1, "Normal", 0, 500}));
  ASSERT_EQ(store_->FindGame(stuck, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Entered);
  EXPECT_EQ(Names(1), (std::vector<std::string>{"stuck", "behind"}));
}

TEST_P(StoreTest, AParkedGameIsJudgedByARebuildAndCountsInTheQueuesBytes) {
  const std::int64_t parked = Save("parked", 1, 500, GameStatus::Queued, "192.0.2.1", "0123456789");
  FailUntilParked(parked, 1000);
  // 10 bytes are parked already, and 6 more would make 16 against a bound of 15. Once the
  // rebuild's verdict has taken the parked game out of the queue, the same save fits, with the
  // same token, which the refusal left unused.
  ASSERT_NO_FATAL_FAILURE(OpenWithQueueBytes(15));
  NewGame more;
  more.token = NewToken();
  more.status = GameStatus::Queued;
  more.recording = "six b.";
  more.enteredAt = 1000;
  std::int64_t id = 0;
  EXPECT_EQ(store_->SaveGame(more, id), SaveOutcome::QueueFull) << "a parked game keeps its place";
  ASSERT_TRUE(store_->Reenter({{parked, GameStatus::Entered, "", 2, "Fast", 0, 450}}));
  StoredGame game;
  ASSERT_EQ(store_->FindGame(parked, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Entered);
  EXPECT_EQ(game.total, 450);
  EXPECT_EQ(Sql("SELECT client FROM games WHERE id = " + std::to_string(parked)), "") << "forgotten with the verdict";
  EXPECT_EQ(store_->SaveGame(more, id), SaveOutcome::Saved);
}

TEST_P(StoreTest, AVerifierOfAnotherVersionPassesItsGamesOverWithoutClaimingThem) {
  // The older version's game first, then this one's, then one from a
  // server that stored no version.
  NewGame old;
  old.token = NewToken();
  old.name = "old";
  old.recording = "old bytes";
  old.status = GameStatus::Queued;
  old.programVersion = "0.9";
  old.enteredAt = 1000;
  std::int64_t oldId = 0;
  ASSERT_EQ(store_->SaveGame(old, oldId), SaveOutcome::Saved);
  const std::int64_t mine = Save("mine", 1, 10, GameStatus::Queued);
  old.token = NewToken();
  old.programVersion = "";
  std::int64_t unknown = 0;
  ASSERT_EQ(store_->SaveGame(old, unknown), SaveOutcome::Saved);

  std::unique_ptr<QueuedJob> a, b, none;
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, a), Lookup::Found);
  // The older version's game was saved first and would come first if the version did not count.
  EXPECT_EQ(a->id, mine);
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, b), Lookup::Found);
  EXPECT_EQ(b->id, unknown) << "a game of no stored version is anyone's";
  EXPECT_EQ(store_->TakeQueued(1000, Lease, Version, {}, none), Lookup::Missing);
  // Meanwhile the older version's verifier finds its own unclaimed.
  std::unique_ptr<Store> older = OpenAgain(where_);
  ASSERT_NE(older, nullptr);
  std::unique_ptr<QueuedJob> c;  // given back before its store goes
  // Found only if the two searches above left no claim on this game while passing it over; `a` and
  // `b` are still held.
  ASSERT_EQ(older->TakeQueued(1000, Lease, "0.9", {}, c), Lookup::Found);
  EXPECT_EQ(c->id, oldId);
  EXPECT_EQ(c->recording, "old bytes");
  EXPECT_EQ(c->attempts, 0) << "passed over is not tried";
}

TEST_P(StoreTest, ADatabaseOfTheQueueBeforeAttemptsKeepsEveryRowOnceMigrated) {
  const std::int64_t entered = Save("entered", 1, 10), refused = Save("refused", 1, 20, GameStatus::Refused),
                     queued = Save("queued", 2, 30, GameStatus::Queued, "192.0.2.1");
  ASSERT_NO_FATAL_FAILURE(BackToSchema4());
  // The rows must have survived the trip back, or the checks after the migration would say nothing
  // about it.
  ASSERT_EQ(Sql("SELECT COUNT(*) FROM games"), "3");
  std::string why;
  store_ = OpenStore(where_, why);
  ASSERT_NE(store_, nullptr) << why;
  EXPECT_EQ(Sql("SELECT MAX(version) FROM schema_version"), CurrentSchema);
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(store_->GameIds(ids));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{entered, refused, queued}));
  StoredGame game;
  ASSERT_EQ(store_->FindGame(refused, game), Lookup::Found);
  EXPECT_EQ(game.status, GameStatus::Refused);
  EXPECT_EQ(game.reason, "went another way");
  EXPECT_EQ(Names(0), std::vector<std::string>{"entered"});
  EXPECT_EQ(Recording(entered), "bytes of entered");
  // Its queued game names no version: any verifier may take it, with no
  // attempt counted yet and no wait.
  std::unique_ptr<QueuedJob> job;
  // Asked at time 0, with a version that no game here was saved under: a stored wait above 0, or a
  // version filled in by the migration, would keep the game from being found.
  ASSERT_EQ(store_->TakeQueued(0, Lease, "2.0", {}, job), Lookup::Found);
  EXPECT_EQ(job->id, queued);
  EXPECT_EQ(job->attempts, 0);
  EXPECT_EQ(job->client, "192.0.2.1");
  EXPECT_EQ(job->recording, "bytes of queued");
}

TEST_P(StoreTest, ARefusedGameKeepsItsReasonSizeAndHashButNotItsRecording) {
  // The hash is 64-bit FNV-1a.
  EXPECT_EQ(RecordingHash(""), "cbf29ce484222325");
  EXPECT_EQ(RecordingHash("a"), "af63dc4c8601ec8c");

  Save("small", 1, 10, GameStatus::Refused);
  // Measured after one refused game is in, so the difference below is what the big one adds.
  const std::int64_t before = GetParam().footprint(where_);
  std::string big(1 << 20, '\0');
  // The bytes are scattered because PostgreSQL may compress a large value: a megabyte of one
  // repeated byte could be stored and still pass the size check. Byte 1, for example, is
  // 2654435761 shifted right by 13, 324027, cut to its low 8 bits: 187.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
  const std::int64_t refused = Save("big", 1, 10, GameStatus::Refused, "", big);
  // 64 KiB leaves room for the row and the growth of pages, yet is a sixteenth of the recording.
  EXPECT_LT(GetParam().footprint(where_) - before, 64 * 1024) << "a refused megabyte took room";
  StoredGame game;
  ASSERT_EQ(store_->FindGame(refused, game), Lookup::Found);
  EXPECT_EQ(game.reason, "went another way");
  EXPECT_EQ(game.recordingSize, 1 << 20);
  EXPECT_EQ(game.recordingHash, RecordingHash(big));
  std::string bytes;
  std::optional<std::uint64_t> seed;
  EXPECT_EQ(store_->FindRecording(refused, bytes), Lookup::Missing);
  EXPECT_EQ(store_->FindSubmission(refused, bytes, seed), Lookup::Missing);

  // Queued, then refused by its verifier: the bytes go with the verdict,
  // the game's sender too.
  const std::int64_t queued = Save("queued", 1, 10, GameStatus::Queued, "192.0.2.7", big);
  EXPECT_EQ(Recording(queued), big);
  EXPECT_EQ(Sql("SELECT client FROM games WHERE id = " + std::to_string(queued)), "192.0.2.7");
  std::unique_ptr<QueuedJob> job;
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found);
  ASSERT_EQ(job->id, queued);
  EXPECT_EQ(job->client, "192.0.2.7");
  // The third and last game to end as refused, so the recordings table must be empty afterwards.
  ASSERT_TRUE(job->Finish({queued, GameStatus::Refused, "went another way", 1, "Normal", 0, 10}));
  job.reset();
  EXPECT_EQ(store_->FindRecording(queued, bytes), Lookup::Missing);
  ASSERT_EQ(store_->FindGame(queued, game), Lookup::Found);
  EXPECT_EQ(game.recordingHash, RecordingHash(big));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM recordings"), "0");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM games WHERE client <> ''"), "0") << "no address outlives the queue";
}

// One sender fills its quarter of the queue, never the whole of it: the
// others' games are still queued.
TEST_P(StoreTest, OneClientHoldsAQuarterOfTheQueueAtMost) {
  ASSERT_NO_FATAL_FAILURE(OpenWithQueueBytes(1000));
  Save("a1", 1, 10, GameStatus::Queued, "198.51.100.7", std::string(200, 'a'));
  // The sums: 200 + 51 is one over the quarter of 1000 and 200 + 50 is just on it. The queue then
  // holds 250, then 500, and 900 with the sender-less 400, which is more than a quarter but not
  // held to one. The last 101 would be within its sender's own quarter, but makes 1001 in all.
  auto save = [&](const std::string& client, std::size_t bytes) { return SaveQueued(std::string(bytes, 'm'), client); };
  EXPECT_EQ(save("198.51.100.7", 51), SaveOutcome::ClientQueueFull) << "250 is its quarter";
  EXPECT_EQ(save("198.51.100.7", 50), SaveOutcome::Saved);
  EXPECT_EQ(save("203.0.113.9", 250), SaveOutcome::Saved) << "another address has its own quarter";
  EXPECT_EQ(save("", 400), SaveOutcome::Saved) << "a game of no known sender is held to the whole queue alone";
  EXPECT_EQ(save("2001:db8::/64", 101), SaveOutcome::QueueFull) << "the whole queue comes first";
}

TEST_P(StoreTest, TheQueuedBytesAreBoundedForEveryServerSavingAtOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenWithQueueBytes(1000));
  const std::string bytes600(600, 'q');
  Save("entered", 1, 10, GameStatus::Entered, "", std::string(5000, 'e'));  // not queued: not counted
  const std::int64_t first = Save("q600", 1, 10, GameStatus::Queued, "", bytes600);
  NewGame over;
  over.token = NewToken();
  over.name = "over";
  over.status = GameStatus::Queued;
  over.recording = std::string(401, 'o');
  over.enteredAt = 1000;
  std::int64_t id = 0;
  // 600 + 401 is 1001, one byte too many. The same token is used again below with one byte less,
  // which works only because the refusal did not spend it.
  EXPECT_EQ(store_->SaveGame(over, id), SaveOutcome::QueueFull);
  Challenge challenge;
  ASSERT_EQ(store_->FindChallenge(over.token, challenge), Lookup::Found);
  EXPECT_FALSE(challenge.used) << "the token stays good";
  over.recording.pop_back();
  EXPECT_EQ(store_->SaveGame(over, id), SaveOutcome::Saved) << "up to the bound itself";
  // A verdict frees its bytes.
  std::unique_ptr<QueuedJob> job;
  // The oldest game comes first, so the 600 bytes are the ones freed, and 400 stay queued.
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, job), Lookup::Found);
  ASSERT_EQ(job->id, first);
  ASSERT_TRUE(job->Finish({first, GameStatus::Entered, "", 1, "Normal", 0, 10}));
  job.reset();

  // Eight servers, each with its own connection, save 300 bytes at once
  // into the 600 left: two of them are queued.
  std::vector<std::unique_ptr<Store>> servers(8);
  std::vector<std::string> tokens(8);
  StoreSettings settings;
  settings.maxQueuedBytes = 1000;
  std::string why;
  for (int i = 0; i < 8; ++i) {
    servers[i] = OpenStore(where_, why, settings);
    ASSERT_NE(servers[i], nullptr) << why;
    // Made here and not in the threads, because NewToken changes the test's counter and uses
    // `store_` without a lock.
    tokens[i] = NewToken();
  }
  std::vector<SaveOutcome> outcomes(8, SaveOutcome::Failed);
  std::latch ready(8);
  std::vector<std::thread> savers;
  for (int i = 0; i < 8; ++i)
    savers.emplace_back([&, i] {
      NewGame game;
      game.token = tokens[i];
      game.name = "s" + std::to_string(i);
      game.status = GameStatus::Queued;
      game.recording = std::string(300, 's');
      game.enteredAt = 1000;
      std::int64_t saved = 0;
      // Everything is prepared before the latch, so that the eight saves overlap. A server that
      // added up the queue and then saved without shutting out the others would let more than two
      // through.
      ready.arrive_and_wait();
      outcomes[i] = servers[i]->SaveGame(game, saved);
    });
  for (std::thread& t : savers) t.join();
  // 400 + 300 + 300 is 1000, exactly the bound; a third 300 would make 1300. Which two get in is
  // left open.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SaveOutcome::Saved), 2);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SaveOutcome::QueueFull), 6);
  EXPECT_EQ(Sql("SELECT SUM(recording_size) FROM games WHERE status = 'queued'"), "1000");
}

TEST_P(StoreTest, UnusedExpiredChallengesArePrunedABatchAtATime) {
  // Three cases beside the many: not yet expired at 1600, expired but spent on a game, and expired
  // unused. Only the last may go.
  const std::string fresh = NewToken(2000), used = NewToken(1500), lapsed = NewToken(1500);
  NewGame game;
  game.token = used;
  game.name = "used";
  game.status = GameStatus::Entered;
  game.enteredAt = 1000;
  std::int64_t id = 0;
  ASSERT_EQ(store_->SaveGame(game, id), SaveOutcome::Saved);
  // More lapsed ones than a call removes.
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10004) "
      "INSERT INTO challenges (token, seed, expires, used) SELECT 'old' || i, 1, 500, FALSE FROM n");
  std::int64_t removed = -1;
  ASSERT_TRUE(store_->PruneChallenges(1600, removed));
  // There are 10004 inserted rows and `lapsed`, 10005 in all to remove. The first call stops at
  // its limit, the second takes the 5 left over and the third finds nothing, so a caller can
  // repeat the call until it gets 0.
  EXPECT_EQ(removed, MaxPrunedChallenges);
  ASSERT_TRUE(store_->PruneChallenges(1600, removed));
  EXPECT_EQ(removed, 5);
  ASSERT_TRUE(store_->PruneChallenges(1600, removed));
  EXPECT_EQ(removed, 0);
  Challenge challenge;
  EXPECT_EQ(store_->FindChallenge(lapsed, challenge), Lookup::Missing);
  EXPECT_EQ(store_->FindChallenge("old1", challenge), Lookup::Missing);
  EXPECT_EQ(store_->FindChallenge(fresh, challenge), Lookup::Found) << "not expired yet";
  EXPECT_EQ(store_->FindChallenge(used, challenge), Lookup::Found) << "its game names it";
  // An expiry of exactly now is not before it.
  ASSERT_TRUE(store_->PruneChallenges(2000, removed));
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM challenges"), "2");
}

TEST_P(StoreTest, AVerifierPassesOverTheClientsAtTheirShare) {
  // A client with a quote in it is a parameter like any other.
  const std::string ann = "192.0.2.1", odd = "x'); DELETE FROM games; --";
  // The order of saving is the order of claiming, so each search below shows which games the list
  // of clients made it skip.
  const std::int64_t a1 = Save("a1", 1, 1, GameStatus::Queued, ann), o1 = Save("o1", 1, 1, GameStatus::Queued, odd),
                     n1 = Save("n1", 1, 1, GameStatus::Queued, ""), a2 = Save("a2", 1, 1, GameStatus::Queued, ann);
  Save("entered", 1, 1, GameStatus::Entered, ann);
  Save("refused", 1, 1, GameStatus::Refused, ann);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM games WHERE client <> '' AND status <> 'queued'"), "0")
      << "only a queued game keeps its sender";
  std::unique_ptr<QueuedJob> o, n, a, none;
  // a1 is the oldest but its client is on the list, so the search goes on to o1.
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {ann}, o), Lookup::Found);
  EXPECT_EQ(o->id, o1);
  EXPECT_EQ(o->client, odd);
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {ann, odd}, n), Lookup::Found);
  EXPECT_EQ(n->id, n1) << "a game with no client is never passed over";
  EXPECT_EQ(n->client, "");
  // o1 and n1 are held and the other two belong to a listed client. The order of the names in the
  // list makes no difference.
  EXPECT_EQ(store_->TakeQueued(1000, Lease, Version, {odd, ann}, none), Lookup::Missing);
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {odd}, a), Lookup::Found);
  EXPECT_EQ(a->id, a1);
  EXPECT_EQ(a->client, ann);
  ASSERT_TRUE(a->Finish({a1, GameStatus::Entered, "", 1, "Normal", 0, 1}));
  EXPECT_EQ(Sql("SELECT client FROM games WHERE id = " + std::to_string(a1)), "") << "cleared with its verdict";
  a.reset();
  // With nobody listed, a2 is the only queued game left; a1 has had its verdict.
  ASSERT_EQ(store_->TakeQueued(1000, Lease, Version, {}, a), Lookup::Found);
  EXPECT_EQ(a->id, a2);
}

TEST_P(StoreTest, AnOlderDatabaseKeepsNoRefusedRecordingOnceMigrated) {
  const std::int64_t entered = Save("entered", 1, 10), refused = Save("refused", 1, 10, GameStatus::Refused),
                     queued = Save("queued", 1, 10, GameStatus::Queued);
  ASSERT_NO_FATAL_FAILURE(BackToSchema4());
  // The database as the server before that left it: the refused game's
  // recording kept, no sizes, hashes or senders.
  for (const char* sql : {"UPDATE games SET recording_size = 0, recording_hash = ''", "DROP INDEX challenges_unused",
                          "ALTER TABLE games DROP COLUMN recording_size", "ALTER TABLE games DROP COLUMN recording_hash",
                          "ALTER TABLE games DROP COLUMN client", "DELETE FROM schema_version WHERE version = 4"})
    Sql(sql);
  // Puts back what that schema kept for a refused game: 10 bytes that the migration has to measure
  // and hash before it removes them.
  Sql("INSERT INTO recordings (game, bytes) VALUES (" + std::to_string(refused) + ", 'kept whole')");
  ASSERT_EQ(Sql("SELECT COUNT(*) FROM recordings"), "3");
  // Runs both missing steps, 4 and 5, in one opening, with a bound chosen for the last check:
  // "bytes of queued" is 15 bytes, and 6 more make 21 against 20. Had the migration left the size
  // at 0, the save would be taken.
  ASSERT_NO_FATAL_FAILURE(OpenWithQueueBytes(20));
  std::string bytes;
  EXPECT_EQ(store_->FindRecording(refused, bytes), Lookup::Missing);
  StoredGame game;
  ASSERT_EQ(store_->FindGame(refused, game), Lookup::Found);
  EXPECT_EQ(game.reason, "went another way");
  EXPECT_EQ(game.recordingSize, 10);
  EXPECT_EQ(game.recordingHash, RecordingHash("kept whole"));
  EXPECT_EQ(Recording(entered), "bytes of entered");
  ASSERT_EQ(store_->FindGame(queued, game), Lookup::Found);
  EXPECT_EQ(game.recordingSize, 15) << "counted in the queue's bytes";
  EXPECT_EQ(SaveQueued("six b."), SaveOutcome::QueueFull);
}

// Each test runs once for each row of Kinds, and the row's name becomes the end of the test's
// name, so a failure shows which database it came from.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });

TEST(SqliteStore, ADatabaseOfALaterSchemaIsRefused) {
  const std::string path = MakeTempDir() + "/newer.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The least that looks like a store made by a later program: a version table with a number far
  // above the current one, and none of the other tables.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                             "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string why;
  EXPECT_EQ(OpenStore(path, why), nullptr);
  EXPECT_NE(why.find("newer"), std::string::npos) << why;
  // SQLite creates a missing file but not the folders above it, so this opening fails as well.
  EXPECT_EQ(OpenStore(MakeTempDir() + "/no/such/folder/world.db", why), nullptr);
  EXPECT_FALSE(why.empty());
}

TEST(SqliteStore, TwoProcessesOpeningANewDatabaseAtOnceBothStart) {
  // The race is narrow: twenty new databases, each opened by two processes
  // let go together.
  for (int round = 0; round < 20; ++round) {
    const std::string path = MakeTempDir() + "/together.db";
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t openers[2];
    for (pid_t& opener : openers) {
      opener = fork();
      if (opener == 0) {
        alarm(60);
        // A child that kept its own copy of the write end would never see the pipe end, and would
        // sit in the read until its alarm.
        close(go[1]);
        char byte;
        // Nothing is ever written to the pipe, so the read returns 0 when the last write end
        // closes, in both children at once. Any other result means the start signal did not work,
        // and has a status of its own.
        if (read(go[0], &byte, 1) != 0) _exit(2);
        std::string why;
        _exit(OpenStore(path, why) ? 0 : 1);
      }
      ASSERT_GT(opener, 0);
    }
    close(go[0]);
    close(go[1]);  // both read the end of the pipe at once
    for (const pid_t opener : openers) {
      int status = 0;
      ASSERT_EQ(waitpid(opener, &status, 0), opener);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    // Each migration step adds one row, so a schema made twice would show more rows than its
    // version number.
    EXPECT_EQ(SqliteValue(path, "SELECT COUNT(*) FROM schema_version"), CurrentSchema) << "round " << round;
  }
}

TEST(SqliteStore, ADatabaseThatCannotBeWrittenIsNotHealthy) {
  // The disk full, as far as the process can tell: no file may grow or be
  // written beyond its first byte. In a child, which that limit would
  // hobble.
  const std::string path = MakeTempDir() + "/full.db";
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    std::string why;
    std::unique_ptr<Store> store = OpenStore(path, why);
    // Checked before the limit is set, so that the later answer can be put down to the limit and
    // not to a store that never worked.
    if (!store || !store->Healthy()) _exit(2);
    // By default this signal kills a process that writes past its file size limit; ignored, it
    // lets the write fail with an error that the store can see.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit full = {1, 1};
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(3);
    // Turned round on purpose: the child succeeds, with status 0, when the store says it is not
    // healthy.
    _exit(store->Healthy() ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: healthy with nothing written; 2: not healthy before; 3: no limit set";

  // A file opened read only.
  std::string why;
  StoreSettings reading;
  reading.readOnly = true;
  // The child made the tables in this file before it set its limit, so the read-only opening has a
  // schema to find and succeeds; only the health check fails.
  std::unique_ptr<Store> readOnly = OpenStore(path, why, reading);
  ASSERT_NE(readOnly, nullptr) << why;
  EXPECT_FALSE(readOnly->Healthy());
}

TEST(OpenStore, KeywordsAndValuesArePostgresqlAndNoPasswordOfAnyKindIsTaken) {
  // Run in a new folder, to see what files it makes.
  const std::string folder = MakeTempDir();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  // Puts the working directory back however the test ends, a failed ASSERT included, since that
  // returns from the middle of the body. The directory belongs to the whole process, and later
  // tests would otherwise run in this folder.
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  struct Case {
    std::string where;
    const char* said;  // in the one line of the refusal
  };
  // The same secret in each way of naming a database: keywords, keywords with spaces and quotes,
  // and both URL schemes. The last two cannot be parsed as a connection string at all, and must
  // still not fall back to being a file name.
  const Case refused[] = {
      {"host=127.0.0.1 port=1 dbname=world password=s3cret", "PGPASSFILE"},
      {"host=127.0.0.1 port=1 dbname=world sslpassword=s3cret", "sslpassword"},
      {"  dbname = world sslpassword='s3cret' ", "sslpassword"},
      {"postgresql://127.0.0.1:1/world?sslpassword=s3cret", "sslpassword"},
      {"postgres://127.0.0.1:1/world?password=s3cret", "PGPASSFILE"},
      {"host=127.0.0.1 dbname=world nonsense=s3cret", "connection string"},
      {"dbname='world", "connection string"},
  };
  for (const Case& c : refused) {
    std::string why;
    EXPECT_EQ(OpenStore(c.where, why), nullptr) << c.where;
    EXPECT_NE(why.find(c.said), std::string::npos) << c.where << ": " << why;
    // The secret may appear neither in the reason for the refusal nor in the label.
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(StoreLabel(c.where).find("s3cret"), std::string::npos) << StoreLabel(c.where);
  }
  // None of them was taken for an SQLite file's name; a path with "=" past
  // its start still is one.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::string why;
  EXPECT_NE(OpenStore("./a=b.db", why), nullptr) << why;
  EXPECT_TRUE(std::filesystem::exists(folder + "/a=b.db"));
  // The label keeps host, port and database and leaves out the user.
  EXPECT_EQ(StoreLabel("host=db.example port=5433 user=ann dbname=world"), "host=db.example port=5433 dbname=world");

  // The tests' cluster named by keywords.
  const std::string url = NewPostgresDatabase(why);
  ASSERT_FALSE(url.empty()) << why;
  // Gives an array with an entry for each option libpq knows, set or not, which ends at an entry
  // with a null keyword. The caller has to free it.
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  ASSERT_NE(options, nullptr);
  std::string keywords;
  // Options with no value are skipped and the others quoted, so a port of 5433 becomes
  // port='5433'.
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val && *o->val) keywords += std::string(o->keyword) + "='" + o->val + "' ";
  PQconninfoFree(options);
  std::unique_ptr<Store> store = OpenStore(keywords, why);
  ASSERT_NE(store, nullptr) << keywords << ": " << why;
  EXPECT_TRUE(store->Healthy());
  std::string version;
  // Read through the URL, not through the store: the schema is there only if the keywords led to
  // the same database.
  ASSERT_TRUE(PostgresValue(url, "SELECT MAX(version) FROM schema_version", version, why)) << why;
  EXPECT_EQ(version, CurrentSchema);
}

TEST(PostgresStore, ServersStartedTogetherMigrateOnceAndALaterSchemaIsRefused) {
  std::string why;
  const std::string url = NewPostgresDatabase(why);
  ASSERT_FALSE(url.empty()) << why;
  StoreSettings reading;
  reading.readOnly = true;
  // Opening read only creates no tables, so a database still empty is turned away with a reason.
  // This has to come before the servers below make the schema.
  EXPECT_EQ(OpenStore(url, why, reading), nullptr) << "a replica with no tables yet";
  EXPECT_NE(why.find("no tables"), std::string::npos) << why;

  // Eight servers starting at once: each opens the store, the schema is
  // made once.
  std::vector<std::unique_ptr<Store>> stores(8);
  std::vector<std::string> whys(8);
  std::latch ready(8);
  std::vector<std::thread> servers;
  for (int i = 0; i < 8; ++i)
    servers.emplace_back([&, i] {
      ready.arrive_and_wait();
      stores[i] = OpenStore(url, whys[i]);
    });
  for (std::thread& t : servers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_NE(stores[i], nullptr) << whys[i];
  // The count is checked inside the database: a wrong number raises an exception, which makes the
  // statement, and so RunPostgres, fail. Five rows mean that each step ran once although eight
  // servers asked for it.
  EXPECT_TRUE(RunPostgres(url,
                          "DO $$ BEGIN IF (SELECT COUNT(*) FROM schema_version) <> 5 THEN "
                          "RAISE EXCEPTION 'migrated more than once'; END IF; END $$",
                          why))
      << why;

  // Read only, it sees what was written.
  ASSERT_TRUE(stores[0]->AddChallenge({"t", 1, 2000, false}));
  NewGame game;
  game.token = "t";
  game.name = "read";
  game.status = GameStatus::Entered;
  game.total = 9;
  game.enteredAt = 1000;
  std::int64_t id = 0;
  ASSERT_EQ(stores[0]->SaveGame(game, id), SaveOutcome::Saved);
  // Opened with the settings refused at the start; what has changed is that the tables now exist.
  std::unique_ptr<Store> replica = OpenStore(url, why, reading);
  ASSERT_NE(replica, nullptr) << why;
  std::vector<TableEntry> table;
  ASSERT_TRUE(replica->Table(0, 10, table));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].name, "read");
  stores.clear();
  replica.reset();

  // Added beside the five real rows, so the store has to go by the highest version it finds.
  ASSERT_TRUE(RunPostgres(url, "INSERT INTO schema_version VALUES (99)", why)) << why;
  EXPECT_EQ(OpenStore(url, why), nullptr);
  EXPECT_NE(why.find("newer"), std::string::npos) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

}  // namespace
