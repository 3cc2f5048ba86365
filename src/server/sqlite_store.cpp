#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "server/claimer.h"
#include "server/store_rows.h"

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
    {{
        // A failure for our reasons counts an attempt and makes the game
        // wait before it is taken again; after a few it is parked. A queued
        // game names the version that recorded it, for that version's
        // verifiers ('' from an older server: any may try).
        "ALTER TABLE games ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE games ADD COLUMN not_before INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE games ADD COLUMN program_version TEXT NOT NULL DEFAULT ''",
        "CREATE INDEX games_parked ON games (id) WHERE status = 'parked'",
    }},
};

// claimer_gone(claimed_by) in SQL: whether the process that holds a claim
// has ended.
void ClaimerGoneSql(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  sqlite3_result_int(context, text && ClaimerGone(reinterpret_cast<const char*>(text)) ? 1 : 0);
}

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
  Statement(sqlite3* db, const SqlText& sql) : Statement(db, sql.sqlite) {}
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

 protected:
  bool GiveBack(int attempts, std::int64_t notBefore, GameStatus status, const std::string& reason) override;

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
    return Statement(db_, Sql::AddChallenge)
        .Bind(1, c.token)
        .Bind(2, static_cast<std::int64_t>(c.seed))
        .Bind(3, c.expires)
        .Done();
  }

  Lookup FindChallenge(const std::string& token, Challenge& c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, Sql::FindChallenge);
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
    Statement s(db_, Sql::FindGame);
    s.Bind(1, id);
    return ReadGame(s, g);
  }

  Lookup FindGameByToken(const std::string& token, StoredGame& g) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, Sql::FindGameByToken);
    s.Bind(1, token);
    return ReadGame(s, g);
  }

  Lookup FindRecording(std::int64_t id, std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, Sql::FindRecording);
    s.Bind(1, id);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    bytes = s.Blob(0);
    return Lookup::Found;
  }

  bool Table(int structure, int limit, std::vector<TableEntry>& entries) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, structure == 0 ? Sql::TableAll : Sql::TableOfStructure);
    if (structure == 0) s.Bind(1, limit);
    else s.Bind(1, structure).Bind(2, limit);
    entries.clear();
    int step;
    while ((step = s.Step()) == SQLITE_ROW) entries.push_back(ReadTableEntry(s, static_cast<int>(entries.size()) + 1));
    return step == SQLITE_DONE;
  }

  int RankOf(std::int64_t game, int structure) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, structure == 0 ? Sql::RankInAll : Sql::RankInStructure);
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
    bool ok = Statement(db_, Sql::DeleteRecording).Bind(1, id).Done();
    ok = ok && Statement(db_, Sql::DeleteGame).Bind(1, id).Done();
    const bool found = ok && sqlite3_changes(db_) == 1;
    if (!ok || !found || !Run("COMMIT")) {
      Run("ROLLBACK");
      return ok && !found ? Lookup::Missing : Lookup::Failed;
    }
    return Lookup::Found;
  }

  bool GameIds(std::vector<std::int64_t>& ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, Sql::GameIds);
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
      Statement s(db_, Sql::Reenter);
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

  Lookup TakeQueued(std::int64_t now, std::int64_t leaseSeconds, const std::string& version,
                    const std::vector<std::string>& avoidClients, std::unique_ptr<QueuedJob>& job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The clients passed over, each a parameter of its own (?3 on).
    std::string waiting = Sql::Waiting.sqlite;
    if (!avoidClients.empty()) {
      waiting += " AND (client = '' OR client NOT IN (";
      for (std::size_t i = 0; i < avoidClients.size(); ++i) waiting += (i ? ", ?" : "?") + std::to_string(i + 3);
      waiting += "))";
    }
    const auto bindWaiting = [&](Statement& s) {
      s.Bind(1, now).Bind(2, version);
      for (std::size_t i = 0; i < avoidClients.size(); ++i) s.Bind(static_cast<int>(i + 3), avoidClients[i]);
    };
    // Idle verifiers ask often: a plain read first, so that an empty queue
    // never takes the write lock.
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
    int attempts = 0;
    Lookup found = Lookup::Failed;
    {
      Statement s(db_, ("SELECT id, client, attempts FROM games WHERE " + waiting + " ORDER BY id LIMIT 1").c_str());
      bindWaiting(s);
      const int step = s.Step();
      if (step == SQLITE_ROW) {
        id = s.Int(0);
        client = s.Text(1);
        attempts = static_cast<int>(s.Int(2));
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
    taken->attempts = attempts;
    job = std::move(taken);
    return Lookup::Found;
  }

  Lookup Requeue(std::int64_t id, std::int64_t& changed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed = 0;
    Statement s(db_, id == 0 ? Sql::RequeueParked : Sql::RequeueGame);
    if (id != 0) s.Bind(1, id);
    if (!s.Done()) return Lookup::Failed;
    changed = sqlite3_changes(db_);
    return id != 0 && changed == 0 ? Lookup::Missing : Lookup::Found;
  }

  bool Queue(int limit, QueueState& state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    state = QueueState{};
    // One read transaction: the counts and the list agree.
    if (!Run("BEGIN")) return false;
    bool ok = false;
    {
      Statement counts(db_, Sql::QueueCounts);
      Statement parked(db_, Sql::ParkedGames);
      parked.Bind(1, limit);
      if (counts.Step() == SQLITE_ROW) {
        state.queued = counts.Int(0);
        state.parked = counts.Int(1);
        int step;
        while ((step = parked.Step()) == SQLITE_ROW) state.parkedGames.push_back(ReadParked(parked));
        ok = step == SQLITE_DONE;
      }
    }
    Run("COMMIT");
    return ok;
  }

  bool FinishJob(std::int64_t id, const Reentry& g) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Run("BEGIN IMMEDIATE")) return false;
    Statement s(db_, Sql::FinishQueued);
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

  // The claim `claim` of `claimer` ended with the game queued for later or
  // parked; false when the database failed or the claim is no longer ours.
  bool GiveBackJob(std::int64_t id, std::int64_t claim, const std::string& claimer, int attempts,
                   std::int64_t notBefore, GameStatus status, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, Sql::GiveBack);
    s.Bind(1, id).Bind(2, StatusName(status)).Bind(3, attempts).Bind(4, notBefore).Bind(5, reason);
    s.Bind(6, claim).Bind(7, claimer);
    return s.Done() && sqlite3_changes(db_) == 1;
  }

  bool PruneChallenges(std::int64_t now, std::int64_t& removed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed = 0;
    Statement s(db_, Sql::PruneChallenges);
    s.Bind(1, now).Bind(2, MaxPrunedChallenges);
    if (!s.Done()) return false;
    removed = sqlite3_changes(db_);
    return true;
  }

  // The migration's part for the refused games an older server kept whole.
  bool DropRefusedRecordings() {
    std::vector<std::int64_t> ids;
    {
      Statement s(db_, Sql::RefusedRecordings);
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
  // A game's row as FindGame and FindGameByToken read it.
  static Lookup ReadGame(Statement& s, StoredGame& g) {
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    ReadStoredGame(s, g);
    return Lookup::Found;
  }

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
    Statement s(db_, Sql::Submission);
    s.Bind(1, id);
    const int step = s.Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? Lookup::Missing : Lookup::Failed;
    recording = s.Blob(1);
    if (kept) *kept = !s.IsNull(1);
    seed.reset();
    if (!s.IsNull(2)) seed = static_cast<std::uint64_t>(s.Int(2));
    return Lookup::Found;
  }

  SaveOutcome SaveInTransaction(const NewGame& g, std::int64_t& id) {
    Statement use(db_, Sql::UseToken);
    use.Bind(1, g.token).Bind(2, g.enteredAt);
    if (!use.Done()) return SaveOutcome::Failed;
    if (sqlite3_changes(db_) != 1) return SaveOutcome::TokenGone;
    const bool queued = g.status == GameStatus::Queued;
    if (queued) {
      // Counted under the write lock BEGIN IMMEDIATE took: no other saver
      // counts meanwhile, in this process or another.
      Statement sum(db_, Sql::QueuedBytes);
      sum.Bind(1, g.client);
      if (sum.Step() != SQLITE_ROW) return SaveOutcome::Failed;
      const std::uint64_t size = g.recording.size();
      if (static_cast<std::uint64_t>(sum.Int(0)) + size > maxQueuedBytes_) return SaveOutcome::QueueFull;
      if (!g.client.empty() && static_cast<std::uint64_t>(sum.Int(1)) + size > maxQueuedBytes_ / ClientQueueShare)
        return SaveOutcome::ClientQueueFull;
    }
    Statement game(db_, Sql::InsertGame);
    game.Bind(1, StatusName(g.status)).Bind(2, g.reason).Bind(3, g.name).Bind(4, g.structure).Bind(5, g.speed);
    game.Bind(6, g.randomSquares).Bind(7, g.total).Bind(8, g.enteredAt).Bind(9, g.token);
    game.Bind(10, static_cast<std::int64_t>(g.recording.size())).Bind(11, RecordingHash(g.recording));
    game.Bind(12, queued ? g.client : std::string()).Bind(13, g.programVersion);
    if (!game.Done()) return SaveOutcome::Failed;
    id = sqlite3_last_insert_rowid(db_);
    if (g.status == GameStatus::Refused) return SaveOutcome::Saved;
    Statement recording(db_, Sql::InsertRecording);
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
      Statement s(db_, Sql::UnhashedRecording);
      s.Bind(1, id);
      const int step = s.Step();
      if (step != SQLITE_ROW && step != SQLITE_DONE) return false;
      unhashed = step == SQLITE_ROW;
      if (unhashed) bytes = s.Blob(0);
    }
    if (unhashed && !Statement(db_, Sql::SetRecordingHash)
                         .Bind(1, id)
                         .Bind(2, static_cast<std::int64_t>(bytes.size()))
                         .Bind(3, RecordingHash(bytes))
                         .Done())
      return false;
    return Statement(db_, Sql::DeleteRecording).Bind(1, id).Done();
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

bool SqliteJob::GiveBack(int attempts, std::int64_t notBefore, GameStatus status, const std::string& reason) {
  finished_ = store_.GiveBackJob(id, claim_, claimer_, attempts, notBefore, status, reason);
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
