#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "server/claimer.h"

namespace {

// The schema, one step per change, applied in order at start; a database
// records how far it has come in schema_version.
const std::vector<std::vector<const char*>> Migrations = {
    {
        "CREATE TABLE challenges (token TEXT PRIMARY KEY, seed INTEGER NOT NULL, expires INTEGER NOT NULL, "
        "used INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT NOT NULL, reason TEXT NOT NULL, "
        "name TEXT NOT NULL, structure INTEGER NOT NULL, speed TEXT NOT NULL, random_squares INTEGER NOT NULL, "
        "total INTEGER NOT NULL, entered_at INTEGER NOT NULL, token TEXT NOT NULL UNIQUE)",
        "CREATE TABLE recordings (game INTEGER PRIMARY KEY REFERENCES games(id), bytes BLOB NOT NULL)",
        "CREATE INDEX games_by_table ON games (status, structure, total DESC, id)",
        "CREATE INDEX games_by_total ON games (status, total DESC, id)",
    },
    {
        // The queue: games waiting for a verifier, each claim a lease (SQLite
        // has no row locks to hold while the game is played again).
        "ALTER TABLE games ADD COLUMN claimed_until INTEGER NOT NULL DEFAULT 0",
        "CREATE INDEX games_queued ON games (id) WHERE status = 'queued'",
    },
    {
        // Who holds the claim (ThisClaimer): a verifier killed holding a game
        // frees it at once, not when its lease lapses.
        "ALTER TABLE games ADD COLUMN claimed_by TEXT NOT NULL DEFAULT ''",
    },
};

// claimer_gone(claimed_by) in SQL: whether the process that holds a claim
// has ended.
void ClaimerGoneSql(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  sqlite3_result_int(context, text && ClaimerGone(reinterpret_cast<const char*>(text)) ? 1 : 0);
}

const char* StatusName(GameStatus status) {
  return status == GameStatus::Entered ? "entered" : status == GameStatus::Queued ? "queued" : "refused";
}

GameStatus StatusOf(const std::string& name) {
  return name == "entered" ? GameStatus::Entered : name == "queued" ? GameStatus::Queued : GameStatus::Refused;
}

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  Statement& Bind(int i, std::int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int i, std::string_view text) {
    ok_ = ok_ && sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& BindBlob(int i, std::string_view bytes) {
    ok_ = ok_ && sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  bool Done() { return Step() == SQLITE_DONE; }
  std::int64_t Int(int i) { return sqlite3_column_int64(s_, i); }
  bool IsNull(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
  std::string Text(int i) {
    const unsigned char* text = sqlite3_column_text(s_, i);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
                : std::string();
  }
  std::string Blob(int i) {
    const void* bytes = sqlite3_column_blob(s_, i);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
                 : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

class SqliteStore;

// A claim on a queued game: a lease this job holds until it finishes, in
// the name of this process.
class SqliteJob : public QueuedJob {
 public:
  SqliteJob(SqliteStore& store, std::int64_t claim, std::string claimer)
      : store_(store), claim_(claim), claimer_(std::move(claimer)) {}
  ~SqliteJob() override;
  bool Finish(const Reentry& verdict) override;

 private:
  SqliteStore& store_;
  std::int64_t claim_;  // the lease's end this job set
  std::string claimer_;
  bool finished_ = false;
};

class SqliteStore : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  ~SqliteStore() override { sqlite3_close(db_); }

  bool Migrate(std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) return Fail(why);
    std::int64_t version = 0;
    if (!Version(version, why)) return false;
    for (std::size_t step = static_cast<std::size_t>(version); step < Migrations.size(); ++step) {
      bool ok = Run("BEGIN IMMEDIATE");
      for (const char* sql : Migrations[step]) ok = ok && Run(sql);
      ok = ok && Statement(db_, "INSERT INTO schema_version (version) VALUES (?1)")
                     .Bind(1, static_cast<std::int64_t>(step + 1))
                     .Done();
      if (!ok || !Run("COMMIT")) {
        Fail(why);
        Run("ROLLBACK");
        return false;
      }
    }
    return true;
  }

  // A database only read: its schema must be one this server knows.
  bool CheckSchema(std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t version = 0;
    Statement made(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (made.Step() != SQLITE_ROW) return Fail(why);
    if (made.Int(0) == 1 && !Version(version, why)) return false;
    if (version == 0) {
      why = "the database has no tables yet";
      return false;
    }
    return true;
  }

  bool Healthy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT COUNT(*) FROM schema_version");
    return s.Step() == SQLITE_ROW;
  }

  bool AddChallenge(const Challenge& c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Statement(db_, "INSERT INTO challenges (token, seed, expires, used) VALUES (?1, ?2, ?3, 0)")
        .Bind(1, c.token)
        .Bind(2, static_cast<std::int64_t>(c.seed))
        .Bind(3, c.expires)
        .Done();
  }

  Lookup FindChallenge(const std::string& token, Challenge& c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT seed, expires, used FROM challenges WHERE token = ?1");
    s.Bind(1, token);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    c = Challenge{token, static_cast<std::uint64_t>(s.Int(0)), s.Int(1), s.Int(2) != 0};
    return Lookup::Found;
  }

  SaveOutcome SaveGame(const NewGame& g, std::int64_t& id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Run("BEGIN IMMEDIATE")) return SaveOutcome::Failed;
    const SaveOutcome outcome = SaveInTransaction(g, id);
    if (outcome != SaveOutcome::Saved || !Run("COMMIT")) {
      Run("ROLLBACK");
      return outcome == SaveOutcome::Saved ? SaveOutcome::Failed : outcome;
    }
    return SaveOutcome::Saved;
  }

  Lookup FindGame(std::int64_t id, StoredGame& g) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_,
                "SELECT status, reason, name, structure, speed, random_squares, total, entered_at FROM games "
                "WHERE id = ?1");
    s.Bind(1, id);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    g.id = id;
    g.status = StatusOf(s.Text(0));
    g.reason = s.Text(1);
    g.name = s.Text(2);
    g.structure = static_cast<int>(s.Int(3));
    g.speed = s.Text(4);
    g.randomSquares = static_cast<int>(s.Int(5));
    g.total = static_cast<std::int32_t>(s.Int(6));
    g.enteredAt = s.Int(7);
    return Lookup::Found;
  }

  Lookup FindRecording(std::int64_t id, std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT bytes FROM recordings WHERE game = ?1");
    s.Bind(1, id);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    bytes = s.Blob(0);
    return Lookup::Found;
  }

  bool Table(int structure, int limit, std::vector<TableEntry>& entries) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_,
                "SELECT id, name, total, speed, random_squares, entered_at FROM games "
                "WHERE status = 'entered' AND (?1 = 0 OR structure = ?1) ORDER BY total DESC, id ASC LIMIT ?2");
    s.Bind(1, structure).Bind(2, limit);
    entries.clear();
    int step;
    while ((step = s.Step()) == SQLITE_ROW) {
      TableEntry e;
      e.rank = static_cast<int>(entries.size()) + 1;
      e.game = s.Int(0);
      e.name = s.Text(1);
      e.total = static_cast<std::int32_t>(s.Int(2));
      e.speed = s.Text(3);
      e.randomSquares = static_cast<int>(s.Int(4));
      e.enteredAt = s.Int(5);
      entries.push_back(std::move(e));
    }
    return step == SQLITE_DONE;
  }

  int RankOf(std::int64_t game, int structure) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_,
                "SELECT COUNT(*) FROM games AS other, games AS me WHERE me.id = ?1 AND other.status = 'entered' "
                "AND (?2 = 0 OR other.structure = ?2) "
                "AND (other.total > me.total OR (other.total = me.total AND other.id < me.id))");
    s.Bind(1, game).Bind(2, structure);
    return s.Step() == SQLITE_ROW ? static_cast<int>(s.Int(0)) + 1 : 0;
  }

  // Deleted rather than marked: a player who asks to be taken out leaves
  // nothing behind, and --rebuild cannot bring back a game whose recording
  // is gone. The challenge stays used, so its token cannot enter again.
  Lookup RemoveGame(std::int64_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Run("BEGIN IMMEDIATE")) return Lookup::Failed;
    bool ok = Statement(db_, "DELETE FROM recordings WHERE game = ?1").Bind(1, id).Done();
    ok = ok && Statement(db_, "DELETE FROM games WHERE id = ?1").Bind(1, id).Done();
    const bool found = ok && sqlite3_changes(db_) == 1;
    if (!ok || !found || !Run("COMMIT")) {
      Run("ROLLBACK");
      return ok && !found ? Lookup::Missing : Lookup::Failed;
    }
    return Lookup::Found;
  }

  bool GameIds(std::vector<std::int64_t>& ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT id FROM games ORDER BY id");
    ids.clear();
    int step;
    while ((step = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
    return step == SQLITE_DONE;
  }

  Lookup FindSubmission(std::int64_t id, std::string& recording, std::optional<std::uint64_t>& seed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return SubmissionOf(id, recording, seed);
  }

  bool Reenter(const std::vector<Reentry>& games) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Run("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    for (const Reentry& g : games) {
      Statement s(db_,
                  "UPDATE games SET status = ?2, reason = ?3, structure = ?4, speed = ?5, random_squares = ?6, "
                  "total = ?7 WHERE id = ?1 AND status <> 'queued'");
      s.Bind(1, g.id).Bind(2, StatusName(g.status)).Bind(3, g.reason).Bind(4, g.structure).Bind(5, g.speed);
      s.Bind(6, g.randomSquares).Bind(7, g.total);
      if (!(ok = s.Done())) break;
    }
    if (!ok || !Run("COMMIT")) {
      Run("ROLLBACK");
      return false;
    }
    return true;
  }

  Lookup TakeQueued(std::int64_t now, std::int64_t leaseSeconds, std::unique_ptr<QueuedJob>& job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Idle verifiers ask often: a plain read first, so that an empty queue
    // never takes the write lock. A game is free once its claim's lease
    // has lapsed or its claimer has ended (asked only of the claims still
    // leased).
    {
      Statement s(db_,
                  "SELECT 1 FROM games WHERE status = 'queued' AND (claimed_until <= ?1 OR claimer_gone(claimed_by)) "
                  "LIMIT 1");
      s.Bind(1, now);
      const int step = s.Step();
      if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    }
    // BEGIN IMMEDIATE takes the write lock first: two verifiers cannot both
    // see the same game unclaimed.
    if (!Run("BEGIN IMMEDIATE")) return Lookup::Failed;
    const std::int64_t claim = now + leaseSeconds;
    const std::string claimer = ThisClaimer();
    std::int64_t id = 0;
    Lookup found = Lookup::Failed;
    {
      Statement s(db_,
                  "SELECT id FROM games WHERE status = 'queued' AND (claimed_until <= ?1 OR claimer_gone(claimed_by)) "
                  "ORDER BY id LIMIT 1");
      s.Bind(1, now);
      const int step = s.Step();
      if (step == SQLITE_ROW) {
        id = s.Int(0);
        found = Lookup::Found;
      } else if (step == SQLITE_DONE) {
        found = Lookup::Missing;
      }
    }
    std::string recording;
    std::optional<std::uint64_t> seed;
    if (found == Lookup::Found) {
      const bool ok = Statement(db_, "UPDATE games SET claimed_until = ?2, claimed_by = ?3 WHERE id = ?1")
                          .Bind(1, id)
                          .Bind(2, claim)
                          .Bind(3, claimer)
                          .Done();
      if (!ok || SubmissionOf(id, recording, seed) != Lookup::Found) found = Lookup::Failed;
    }
    if (found != Lookup::Found || !Run("COMMIT")) {
      Run("ROLLBACK");
      return found == Lookup::Found ? Lookup::Failed : found;
    }
    auto taken = std::make_unique<SqliteJob>(*this, claim, claimer);
    taken->id = id;
    taken->recording = std::move(recording);
    taken->seed = seed;
    job = std::move(taken);
    return Lookup::Found;
  }

  bool FinishJob(std::int64_t id, const Reentry& g) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only while it is queued: a verifier whose lease lapsed, and which
    // finishes after the one that took the game over, changes nothing.
    Statement s(db_,
                "UPDATE games SET status = ?2, reason = ?3, structure = ?4, speed = ?5, random_squares = ?6, "
                "total = ?7, claimed_until = 0, claimed_by = '' WHERE id = ?1 AND status = 'queued'");
    s.Bind(1, id).Bind(2, StatusName(g.status)).Bind(3, g.reason).Bind(4, g.structure).Bind(5, g.speed);
    s.Bind(6, g.randomSquares).Bind(7, g.total);
    return s.Done();
  }

  // A job given up: its game free for the next verifier at once, unless
  // another has taken it over meanwhile.
  void ReleaseJob(std::int64_t id, std::int64_t claim, const std::string& claimer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement(db_,
              "UPDATE games SET claimed_until = 0, claimed_by = '' WHERE id = ?1 AND claimed_until = ?2 "
              "AND claimed_by = ?3 AND status = 'queued'")
        .Bind(1, id)
        .Bind(2, claim)
        .Bind(3, claimer)
        .Done();
  }

 private:
  bool Version(std::int64_t& version, std::string& why) {
    Statement s(db_, "SELECT MAX(version) FROM schema_version");
    if (s.Step() != SQLITE_ROW) return Fail(why);
    version = s.Int(0);
    if (version > static_cast<std::int64_t>(Migrations.size())) {
      why = "the database's schema (version " + std::to_string(version) + ") is newer than this server's";
      return false;
    }
    return true;
  }

  Lookup SubmissionOf(std::int64_t id, std::string& recording, std::optional<std::uint64_t>& seed) {
    // Outer joins: a game whose recording or challenge has gone is still
    // found, so that it is refused rather than left as it stands.
    Statement s(db_,
                "SELECT recordings.bytes, challenges.seed FROM games LEFT JOIN recordings ON recordings.game = games.id "
                "LEFT JOIN challenges ON challenges.token = games.token WHERE games.id = ?1");
    s.Bind(1, id);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    recording = s.Blob(0);
    seed.reset();
    if (!s.IsNull(1)) seed = static_cast<std::uint64_t>(s.Int(1));
    return Lookup::Found;
  }

  SaveOutcome SaveInTransaction(const NewGame& g, std::int64_t& id) {
    Statement use(db_, "UPDATE challenges SET used = 1 WHERE token = ?1 AND used = 0 AND expires > ?2");
    use.Bind(1, g.token).Bind(2, g.enteredAt);
    if (!use.Done()) return SaveOutcome::Failed;
    if (sqlite3_changes(db_) != 1) return SaveOutcome::TokenGone;
    Statement game(db_,
                   "INSERT INTO games (status, reason, name, structure, speed, random_squares, total, entered_at, "
                   "token) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    game.Bind(1, StatusName(g.status)).Bind(2, g.reason).Bind(3, g.name).Bind(4, g.structure).Bind(5, g.speed);
    game.Bind(6, g.randomSquares).Bind(7, g.total).Bind(8, g.enteredAt).Bind(9, g.token);
    if (!game.Done()) return SaveOutcome::Failed;
    id = sqlite3_last_insert_rowid(db_);
    Statement recording(db_, "INSERT INTO recordings (game, bytes) VALUES (?1, ?2)");
    recording.Bind(1, id).BindBlob(2, g.recording);
    return recording.Done() ? SaveOutcome::Saved : SaveOutcome::Failed;
  }

  bool Run(const char* sql) { return Statement(db_, sql).Done(); }
  bool Fail(std::string& why) {
    why = sqlite3_errmsg(db_);
    return false;
  }

  sqlite3* db_;
  std::mutex mutex_;  // one connection, one request at a time on it
};

SqliteJob::~SqliteJob() {
  if (!finished_ && id != 0) store_.ReleaseJob(id, claim_, claimer_);
}

bool SqliteJob::Finish(const Reentry& verdict) {
  finished_ = store_.FinishJob(id, verdict);
  return finished_;
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string& why, bool readOnly) {
  sqlite3* db = nullptr;
  const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    why = path + ": " + (db ? sqlite3_errmsg(db) : "cannot open it");
    sqlite3_close(db);
    return nullptr;
  }
  // Another process (a later worker, a maintenance tool) may hold the
  // database for a moment: wait for it rather than fail.
  sqlite3_busy_timeout(db, 5000);
  if (!readOnly) sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  // Asked of each claim still leased when a verifier looks for a game; for
  // this connection's own statements only, not the schema's.
  sqlite3_create_function_v2(db, "claimer_gone", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, ClaimerGoneSql,
                             nullptr, nullptr, nullptr);
  auto store = std::make_unique<SqliteStore>(db);
  if (!(readOnly ? store->CheckSchema(why) : store->Migrate(why))) {
    why = path + ": " + why;
    return nullptr;
  }
  return store;
}
