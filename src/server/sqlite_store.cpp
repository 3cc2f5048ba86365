#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "server/claimer.h"

namespace {

class SqliteStore;

// One change of the schema: its statements, then what SQL alone cannot do.
struct Migration {
  std::vector<const char*> sql;
  bool (*after)(SqliteStore& store) = nullptr;
};

bool DropRefusedRecordings(SqliteStore& store);

// The schema, one step per change, applied in order at start; a database
// records how far it has come in schema_version.
const std::vector<Migration> Migrations = {
    {{
        "CREATE TABLE challenges (token TEXT PRIMARY KEY, seed INTEGER NOT NULL, expires INTEGER NOT NULL, "
        "used INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT NOT NULL, reason TEXT NOT NULL, "
        "name TEXT NOT NULL, structure INTEGER NOT NULL, speed TEXT NOT NULL, random_squares INTEGER NOT NULL, "
        "total INTEGER NOT NULL, entered_at INTEGER NOT NULL, token TEXT NOT NULL UNIQUE)",
        "CREATE TABLE recordings (game INTEGER PRIMARY KEY REFERENCES games(id), bytes BLOB NOT NULL)",
        "CREATE INDEX games_by_table ON games (status, structure, total DESC, id)",
        "CREATE INDEX games_by_total ON games (status, total DESC, id)",
    }},
    {{
        // The queue: games waiting for a verifier, each claim a lease (SQLite
        // has no row locks to hold while the game is played again).
        "ALTER TABLE games ADD COLUMN claimed_until INTEGER NOT NULL DEFAULT 0",
        "CREATE INDEX games_queued ON games (id) WHERE status = 'queued'",
    }},
    {{
        // Who holds the claim (ThisClaimer): a verifier killed holding a game
        // frees it at once, not when its lease lapses.
        "ALTER TABLE games ADD COLUMN claimed_by TEXT NOT NULL DEFAULT ''",
    }},
    {{
         // A refused game keeps its recording's size and hash, not its
         // bytes; a queued one who sent it, until its verdict, so that the
         // verifiers are shared fairly. Unused challenges are pruned by
         // their expiry.
         "ALTER TABLE games ADD COLUMN recording_size INTEGER NOT NULL DEFAULT 0",
         "ALTER TABLE games ADD COLUMN recording_hash TEXT NOT NULL DEFAULT ''",
         "ALTER TABLE games ADD COLUMN client TEXT NOT NULL DEFAULT ''",
         "UPDATE games SET recording_size = (SELECT length(bytes) FROM recordings WHERE game = games.id) "
         "WHERE id IN (SELECT game FROM recordings)",
         "CREATE INDEX challenges_unused ON challenges (expires) WHERE used = 0",
     },
     DropRefusedRecordings},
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
  SqliteStore(sqlite3* db, std::uint64_t maxQueuedBytes) : db_(db), maxQueuedBytes_(maxQueuedBytes) {}
  ~SqliteStore() override { sqlite3_close(db_); }

  bool Migrate(std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The version is read under the write lock: another process opening
    // the same new database waits here, then finds the schema made.
    if (!Run("BEGIN IMMEDIATE")) return Fail(why);
    bool ok = Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    std::int64_t version = 0;
    if (ok && !Version(version, why)) {
      Run("ROLLBACK");
      return false;
    }
    for (std::size_t step = static_cast<std::size_t>(version); ok && step < Migrations.size(); ++step) {
      for (const char* sql : Migrations[step].sql) ok = ok && Run(sql);
      if (Migrations[step].after) ok = ok && Migrations[step].after(*this);
      ok = ok && Statement(db_, "INSERT INTO schema_version (version) VALUES (?1)")
                     .Bind(1, static_cast<std::int64_t>(step + 1))
                     .Done();
    }
    if (!ok || !Run("COMMIT")) {
      Fail(why);
      Run("ROLLBACK");
      return false;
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
    // A database that answers reads but cannot be written (a full disk, a
    // read-only file) is not healthy. A write rolled back never reaches
    // the file (nor does a row updated to what it was), so a row put in and
    // taken out again is committed: one page in the log.
    if (!Run("BEGIN IMMEDIATE")) return false;
    if (Run("INSERT INTO schema_version (version) VALUES (0)") &&
        Run("DELETE FROM schema_version WHERE rowid = last_insert_rowid()") && Run("COMMIT"))
      return true;
    Run("ROLLBACK");
    return false;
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
                "SELECT status, reason, name, structure, speed, random_squares, total, entered_at, recording_size, "
                "recording_hash FROM games WHERE id = ?1");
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
    g.recordingSize = s.Int(8);
    g.recordingHash = s.Text(9);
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
    // One statement for each kind of table, each read along its own index
    // (games_by_table, games_by_total): a condition that stands for both
    // would be read along neither.
    Statement s(db_, structure == 0
                         ? "SELECT id, name, total, speed, random_squares, entered_at FROM games "
                           "WHERE status = 'entered' ORDER BY total DESC, id ASC LIMIT ?2"
                         : "SELECT id, name, total, speed, random_squares, entered_at FROM games "
                           "WHERE status = 'entered' AND structure = ?1 ORDER BY total DESC, id ASC LIMIT ?2");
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
    // The games above it counted in two ranges of the table's index: the
    // higher totals, then the equal ones entered before.
    Statement s(db_, structure == 0
                         ? "SELECT (SELECT COUNT(*) FROM games WHERE status = 'entered' AND total > me.total) + "
                           "(SELECT COUNT(*) FROM games WHERE status = 'entered' AND total = me.total AND id < me.id) "
                           "FROM games AS me WHERE me.id = ?1"
                         : "SELECT (SELECT COUNT(*) FROM games WHERE status = 'entered' AND structure = ?2 "
                           "AND total > me.total) + "
                           "(SELECT COUNT(*) FROM games WHERE status = 'entered' AND structure = ?2 "
                           "AND total = me.total AND id < me.id) FROM games AS me WHERE me.id = ?1");
    s.Bind(1, game);
    if (structure != 0) s.Bind(2, structure);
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
    bool kept = false;
    const Lookup found = SubmissionOf(id, recording, seed, &kept);
    return found == Lookup::Found && !kept ? Lookup::Missing : found;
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
      if (g.status == GameStatus::Refused && sqlite3_changes(db_) == 1 && !(ok = DropRecording(g.id))) break;
    }
    if (!ok || !Run("COMMIT")) {
      Run("ROLLBACK");
      return false;
    }
    return true;
  }

  Lookup TakeQueued(std::int64_t now, std::int64_t leaseSeconds, const std::vector<std::string>& avoidClients,
                    std::unique_ptr<QueuedJob>& job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The clients passed over, each a parameter of its own (?2 on).
    std::string waiting = "status = 'queued' AND (claimed_until <= ?1 OR claimer_gone(claimed_by))";
    if (!avoidClients.empty()) {
      waiting += " AND (client = '' OR client NOT IN (";
      for (std::size_t i = 0; i < avoidClients.size(); ++i) waiting += (i ? ", ?" : "?") + std::to_string(i + 2);
      waiting += "))";
    }
    const auto bindWaiting = [&](Statement& s) {
      s.Bind(1, now);
      for (std::size_t i = 0; i < avoidClients.size(); ++i) s.Bind(static_cast<int>(i + 2), avoidClients[i]);
    };
    // Idle verifiers ask often: a plain read first, so that an empty queue
    // never takes the write lock. A game is free once its claim's lease
    // has lapsed or its claimer has ended (asked only of the claims still
    // leased).
    {
      Statement s(db_, ("SELECT 1 FROM games WHERE " + waiting + " LIMIT 1").c_str());
      bindWaiting(s);
      const int step = s.Step();
      if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    }
    // BEGIN IMMEDIATE takes the write lock first: two verifiers cannot both
    // see the same game unclaimed.
    if (!Run("BEGIN IMMEDIATE")) return Lookup::Failed;
    const std::int64_t claim = now + leaseSeconds;
    const std::string claimer = ThisClaimer();
    std::int64_t id = 0;
    std::string client;
    Lookup found = Lookup::Failed;
    {
      Statement s(db_, ("SELECT id, client FROM games WHERE " + waiting + " ORDER BY id LIMIT 1").c_str());
      bindWaiting(s);
      const int step = s.Step();
      if (step == SQLITE_ROW) {
        id = s.Int(0);
        client = s.Text(1);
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
    taken->client = std::move(client);
    job = std::move(taken);
    return Lookup::Found;
  }

  bool FinishJob(std::int64_t id, const Reentry& g) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Run("BEGIN IMMEDIATE")) return false;
    // Only while it is queued: a verifier whose lease lapsed, and which
    // finishes after the one that took the game over, changes nothing.
    // Its sender is forgotten with the verdict.
    Statement s(db_,
                "UPDATE games SET status = ?2, reason = ?3, structure = ?4, speed = ?5, random_squares = ?6, "
                "total = ?7, claimed_until = 0, claimed_by = '', client = '' WHERE id = ?1 AND status = 'queued'");
    s.Bind(1, id).Bind(2, StatusName(g.status)).Bind(3, g.reason).Bind(4, g.structure).Bind(5, g.speed);
    s.Bind(6, g.randomSquares).Bind(7, g.total);
    bool ok = s.Done();
    if (ok && g.status == GameStatus::Refused && sqlite3_changes(db_) == 1) ok = DropRecording(id);
    if (!ok || !Run("COMMIT")) {
      Run("ROLLBACK");
      return false;
    }
    return true;
  }

  bool PruneChallenges(std::int64_t now, std::int64_t& removed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed = 0;
    Statement s(db_,
                "DELETE FROM challenges WHERE rowid IN (SELECT rowid FROM challenges WHERE used = 0 AND expires < ?1 "
                "LIMIT ?2)");
    s.Bind(1, now).Bind(2, MaxPrunedChallenges);
    if (!s.Done()) return false;
    removed = sqlite3_changes(db_);
    return true;
  }

  // The migration's part for the refused games an older server kept whole.
  bool DropRefusedRecordings() {
    std::vector<std::int64_t> ids;
    {
      Statement s(db_, "SELECT game FROM recordings JOIN games ON games.id = recordings.game "
                       "WHERE games.status = 'refused' ORDER BY game");
      int step;
      while ((step = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
      if (step != SQLITE_DONE) return false;
    }
    for (const std::int64_t id : ids)
      if (!DropRecording(id)) return false;
    return true;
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

  // `kept`: whether the recording is stored.
  Lookup SubmissionOf(std::int64_t id, std::string& recording, std::optional<std::uint64_t>& seed,
                      bool* kept = nullptr) {
    // Outer joins: a queued game whose recording or challenge has gone is
    // still found, so that it is refused rather than left queued.
    Statement s(db_,
                "SELECT recordings.bytes, challenges.seed FROM games LEFT JOIN recordings ON recordings.game = games.id "
                "LEFT JOIN challenges ON challenges.token = games.token WHERE games.id = ?1");
    s.Bind(1, id);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    recording = s.Blob(0);
    if (kept) *kept = !s.IsNull(0);
    seed.reset();
    if (!s.IsNull(1)) seed = static_cast<std::uint64_t>(s.Int(1));
    return Lookup::Found;
  }

  SaveOutcome SaveInTransaction(const NewGame& g, std::int64_t& id) {
    Statement use(db_, "UPDATE challenges SET used = 1 WHERE token = ?1 AND used = 0 AND expires > ?2");
    use.Bind(1, g.token).Bind(2, g.enteredAt);
    if (!use.Done()) return SaveOutcome::Failed;
    if (sqlite3_changes(db_) != 1) return SaveOutcome::TokenGone;
    const bool queued = g.status == GameStatus::Queued;
    if (queued) {
      // Counted under the write lock BEGIN IMMEDIATE took: no other saver
      // counts meanwhile, in this process or another.
      Statement sum(db_,
                    "SELECT COALESCE(SUM(recording_size), 0), COALESCE(SUM(CASE WHEN client = ?1 THEN recording_size "
                    "END), 0) FROM games WHERE status = 'queued'");
      sum.Bind(1, g.client);
      if (sum.Step() != SQLITE_ROW) return SaveOutcome::Failed;
      const std::uint64_t size = g.recording.size();
      if (static_cast<std::uint64_t>(sum.Int(0)) + size > maxQueuedBytes_) return SaveOutcome::QueueFull;
      if (!g.client.empty() && static_cast<std::uint64_t>(sum.Int(1)) + size > maxQueuedBytes_ / ClientQueueShare)
        return SaveOutcome::ClientQueueFull;
    }
    Statement game(db_,
                   "INSERT INTO games (status, reason, name, structure, speed, random_squares, total, entered_at, "
                   "token, recording_size, recording_hash, client) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                   "?11, ?12)");
    game.Bind(1, StatusName(g.status)).Bind(2, g.reason).Bind(3, g.name).Bind(4, g.structure).Bind(5, g.speed);
    game.Bind(6, g.randomSquares).Bind(7, g.total).Bind(8, g.enteredAt).Bind(9, g.token);
    game.Bind(10, static_cast<std::int64_t>(g.recording.size())).Bind(11, RecordingHash(g.recording));
    game.Bind(12, queued ? g.client : std::string());
    if (!game.Done()) return SaveOutcome::Failed;
    id = sqlite3_last_insert_rowid(db_);
    if (g.status == GameStatus::Refused) return SaveOutcome::Saved;
    Statement recording(db_, "INSERT INTO recordings (game, bytes) VALUES (?1, ?2)");
    recording.Bind(1, id).BindBlob(2, g.recording);
    return recording.Done() ? SaveOutcome::Saved : SaveOutcome::Failed;
  }

  // A refused game's recording goes, in the caller's transaction; its size
  // and hash stay on its row (made now from the bytes when an older server
  // left them unset).
  bool DropRecording(std::int64_t id) {
    std::string bytes;
    bool unhashed = false;
    {
      Statement s(db_,
                  "SELECT recordings.bytes FROM recordings JOIN games ON games.id = recordings.game "
                  "WHERE recordings.game = ?1 AND games.recording_hash = ''");
      s.Bind(1, id);
      const int step = s.Step();
      if (step != SQLITE_ROW && step != SQLITE_DONE) return false;
      unhashed = step == SQLITE_ROW;
      if (unhashed) bytes = s.Blob(0);
    }
    if (unhashed && !Statement(db_, "UPDATE games SET recording_size = ?2, recording_hash = ?3 WHERE id = ?1")
                         .Bind(1, id)
                         .Bind(2, static_cast<std::int64_t>(bytes.size()))
                         .Bind(3, RecordingHash(bytes))
                         .Done())
      return false;
    return Statement(db_, "DELETE FROM recordings WHERE game = ?1").Bind(1, id).Done();
  }

  bool Run(const char* sql) { return Statement(db_, sql).Done(); }
  bool Fail(std::string& why) {
    why = sqlite3_errmsg(db_);
    return false;
  }

  sqlite3* db_;
  std::uint64_t maxQueuedBytes_;
  std::mutex mutex_;  // one connection, one request at a time on it
};

bool DropRefusedRecordings(SqliteStore& store) { return store.DropRefusedRecordings(); }

SqliteJob::~SqliteJob() {
  if (!finished_ && id != 0) store_.ReleaseJob(id, claim_, claimer_);
}

bool SqliteJob::Finish(const Reentry& verdict) {
  finished_ = store_.FinishJob(id, verdict);
  return finished_;
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string& why, const StoreSettings& settings) {
  const bool readOnly = settings.readOnly;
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
  auto store = std::make_unique<SqliteStore>(db, settings.maxQueuedBytes);
  if (!(readOnly ? store->CheckSchema(why) : store->Migrate(why))) {
    why = path + ": " + why;
    return nullptr;
  }
  return store;
}
