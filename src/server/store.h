// What the score server keeps: challenges, submitted games with their
// recordings, and the tables made from the verified ones. One interface,
// one implementation per database, the same tests run against each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Challenge {
  std::string token;
  std::uint64_t seed = 0;
  std::int64_t expires = 0;  // seconds since 1970 (UTC)
  bool used = false;
};

// Queued: accepted, its token used, waiting for a verifier. Parked: queued
// once, but no verifier could judge it for our reasons, time after time;
// kept with its recording and the last reason until an operator queues it
// again (--requeue), never taken by a verifier meanwhile.
enum class GameStatus { Entered, Refused, Queued, Parked };

// A game as it is stored: the recording, who (by the name typed) and what
// the verification found. A refused game keeps its reason and its
// recording's size and hash, not the recording itself: nothing asks for it
// again, and a flood of refused megabytes would fill the disk.
// The submitter's address (`client`) is kept only while the game waits in
// the queue (or is parked there: its bytes still count as its sender's),
// so that no one address takes every verifier; it is cleared when the
// verdict is written. No address is kept with an entered or a
// refused game.
struct NewGame {
  std::string token;
  std::string name;
  std::string recording;
  std::string client;  // queued games only: who sent it, as the server saw them
  // Queued games only: the version of the game that recorded it, so that
  // only verifiers of that version take it.
  std::string programVersion;
  GameStatus status = GameStatus::Refused;
  std::string reason;  // refused: why
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::int32_t total = 0;
  std::int64_t enteredAt = 0;  // seconds since 1970 (UTC)
};

struct StoredGame {
  std::int64_t id = 0;
  GameStatus status = GameStatus::Refused;
  std::string reason;
  std::string name;
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::int32_t total = 0;
  std::int64_t enteredAt = 0;
  // Of the recording as it was submitted, also when it is not kept.
  std::int64_t recordingSize = 0;
  std::string recordingHash;  // RecordingHash's 16 hex digits
};

// The hash kept of a recording: 64-bit FNV-1a, as 16 lowercase hex digits.
std::string RecordingHash(const std::string& bytes);

struct TableEntry {
  int rank = 0;
  std::string name;
  std::int32_t total = 0;
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::int64_t enteredAt = 0;
  std::int64_t game = 0;
};

// A stored game's new verdict, from playing its recording again.
struct Reentry {
  std::int64_t id = 0;
  GameStatus status = GameStatus::Refused;
  std::string reason;
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::int32_t total = 0;
};

// A queued game that fails for our reasons this many times is parked: five
// tries over some thirteen minutes ride out a verifier's bad minutes, and a
// game none of them can judge holds a slot no longer.
inline constexpr int MaxQueueAttempts = 5;
// A failure's reason as it is kept: a child's first line of errors can be
// as long as it likes.
inline constexpr std::size_t MaxRetryReasonBytes = 300;
// How long a game waits before it is taken again after its `attempts`th
// failure: 5 s, 30 s, 2 min, then 10 min, so that the games behind it are
// taken meanwhile.
std::int64_t RetryDelaySeconds(int attempts);

// A queued game taken for verification, held by its verifier until Finish,
// Retry or until it is dropped. Dropped unfinished (the database or the
// verifier failed), it is queued again at once; a verifier that dies holding
// it frees it too: on PostgreSQL its connection's end undoes the claim, on
// SQLite the claim names its process, and another verifier takes the game
// at once when that process has ended (when it lives but hangs, once the
// claim's lease has lapsed).
class QueuedJob {
 public:
  virtual ~QueuedJob() = default;
  std::int64_t id = 0;
  std::string recording;
  std::optional<std::uint64_t> seed;  // empty when the challenge is not stored
  std::string client;                 // who sent it; empty when not known
  int attempts = 0;                   // the failures for our reasons before this one
  // The verification failed for our reasons at `now`: the attempt counted,
  // and the game queued again for no sooner than RetryDelaySeconds, or
  // parked with `why` (its first MaxRetryReasonBytes) after
  // MaxQueueAttempts. False when the database
  // failed: the game is queued again at once, the attempt not counted.
  bool Retry(const std::string& why, std::int64_t now);
  // The verdict written (with `id` set in it; a refusal drops the
  // recording's bytes) and the claim ended in one transaction. False when
  // the database failed: the game stays queued.
  virtual bool Finish(const Reentry& verdict) = 0;

 protected:
  // The claim ended with the game queued again (not before `notBefore`,
  // its attempts now `attempts`) or parked, `reason` kept in either case.
  virtual bool GiveBack(int attempts, std::int64_t notBefore, GameStatus status, const std::string& reason) = 0;
};

// What the operator's view of the queue shows: no addresses, no names.
struct QueueState {
  std::int64_t queued = 0, parked = 0;
  struct Parked {
    std::int64_t id = 0;
    int attempts = 0;
    std::string reason;
  };
  std::vector<Parked> parkedGames;  // the oldest first, at most the limit asked
};

// QueueFull: a queued game whose recording would take the queue's bytes
// (of the queued and the parked games) over StoreSettings::maxQueuedBytes;
// ClientQueueFull: its sender's queued games over a quarter of that (a game whose client is not known is not
// held to it). Either way nothing written, the token still good.
enum class SaveOutcome { Saved, TokenGone, QueueFull, ClientQueueFull, Failed };

// The share of the queue's bytes one client may hold: a sender of many
// slow games fills its own part, never the whole queue.
inline constexpr std::uint64_t ClientQueueShare = 4;
// A look-up's answer: Failed when the database did not answer, so that the
// client is not blamed for our fault.
enum class Lookup { Found, Missing, Failed };

// What a database says of itself as a streaming replica.
struct StandbyState {
  bool standby = false;   // it is one (replaying a primary's changes)
  bool replayed = false;  // it has replayed the primary's changes up to the position asked
  // The commit time of the last transaction it replayed, in seconds since
  // 1970 (UTC); 0 when it does not know one.
  std::int64_t lastReplayed = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Where the database's log of changes ends now, for its replicas to be
  // measured against; false when it keeps none to stream (SQLite) or did
  // not answer.
  virtual bool LogEnd(std::string& position) {
    position.clear();
    return false;
  }
  // Whether it is a streaming replica, and how far it has come (`position`
  // a primary's LogEnd, or empty); false when it did not answer. A
  // database that streams nothing is no standby.
  virtual bool Standby(const std::string& position, StandbyState& state) {
    (void)position;
    state = StandbyState{};
    return true;
  }
  // Whether the database answers now.
  virtual bool Healthy() = 0;
  virtual bool AddChallenge(const Challenge& challenge) = 0;
  virtual Lookup FindChallenge(const std::string& token, Challenge& challenge) = 0;
  // In one transaction: the token used up (TokenGone when it is used,
  // expired at `game.enteredAt` or unknown by now), the game and its
  // recording written (a refused game's size and hash alone). `id` is the
  // new game's. A game saved as Queued waits for TakeQueued.
  virtual SaveOutcome SaveGame(const NewGame& game, std::int64_t& id) = 0;
  virtual Lookup FindGame(std::int64_t id, StoredGame& game) = 0;
  // The game sent with `token` (a token enters one game at most), found by
  // the token's unique index; Missing when none is stored.
  virtual Lookup FindGameByToken(const std::string& token, StoredGame& game) = 0;
  // Missing also for a refused game: its recording is not kept. (A parked
  // game keeps it.)
  virtual Lookup FindRecording(std::int64_t id, std::string& bytes) = 0;
  // The entered games of a structure (0: all structures), best first,
  // equal totals in the order they were entered; at most `limit`. False
  // when the database did not answer.
  virtual bool Table(int structure, int limit, std::vector<TableEntry>& entries) = 0;
  // Where an entered game stands in its structure's table (0: the table
  // of all structures), 1 the best; 0 when the database did not answer.
  virtual int RankOf(std::int64_t game, int structure) = 0;

  // Takes a game out for good: its recording and its row go in one
  // transaction.
  virtual Lookup RemoveGame(std::int64_t id) = 0;
  // Every stored game's number, in order. False when the database did not
  // answer.
  virtual bool GameIds(std::vector<std::int64_t>& ids) = 0;
  // A stored game's recording and the seed its challenge gave; `seed`
  // empty when the challenge is not stored. Missing when the game or its
  // recording is not stored (a refused game keeps none).
  virtual Lookup FindSubmission(std::int64_t id, std::string& recording, std::optional<std::uint64_t>& seed) = 0;
  // All the verdicts written in one transaction; a game removed meanwhile
  // is passed over, and so is one still queued. A game refused now loses
  // its recording. A parked game is judged like any stored one. False
  // (and nothing written) when it failed.
  virtual bool Reenter(const std::vector<Reentry>& games) = 0;

  // The oldest queued game that no other verifier holds, whose wait after
  // a failure has passed by `now`, that was recorded by `version` (or by a
  // version not stored, from an older server) and whose client is not one
  // of `avoidClients` (those at their share of this process's verifiers; a
  // game with no client is never passed over), claimed for this one:
  // Missing when there is none. A verifier of another version passes the
  // others' games over without claiming them. `now` and `leaseSeconds`
  // bound an SQLite claim (after now + leaseSeconds another verifier may
  // take the game over, and before then once the claiming process has
  // ended); a PostgreSQL claim lasts as long as its transaction.
  virtual Lookup TakeQueued(std::int64_t now, std::int64_t leaseSeconds, const std::string& version,
                            const std::vector<std::string>& avoidClients, std::unique_ptr<QueuedJob>& job) = 0;

  // Game `id` (0: every parked game) queued again with no attempts and no
  // wait; a game given by its number must be queued or parked. `changed`
  // says how many. Missing when a game given is neither.
  virtual Lookup Requeue(std::int64_t id, std::int64_t& changed) = 0;
  // The counts of queued and parked games and the oldest `limit` parked
  // ones. False when the database did not answer.
  virtual bool Queue(int limit, QueueState& state) = 0;

  // Challenges handed out but never used whose expiry is before `now`,
  // removed; at most MaxPrunedChallenges a call, so that a call never holds
  // the database long (call again while `removed` says it was a full
  // batch). Used ones stay: their games name them. False when the
  // database failed.
  virtual bool PruneChallenges(std::int64_t now, std::int64_t& removed) = 0;
};

inline constexpr std::int64_t MaxPrunedChallenges = 10000;

struct StoreSettings {
  // A store only read from (a replica): no migration, its schema only
  // checked.
  bool readOnly = false;
  // PostgreSQL: at most this many connections, one per request or
  // verification at a time.
  int connections = 4;
  // The most bytes of recordings the queue holds at once, over every
  // server and worker of the database.
  std::uint64_t maxQueuedBytes = 256ull << 20;
};

// "FILE" opens (or makes) an SQLite database there; "postgresql://..." (or
// "postgres://...") or libpq's "KEYWORD=VALUE ..." connects to a PostgreSQL
// database; its schema brought up to date. nullptr with a one-line reason
// when it cannot. The reason never holds a password, and a connection
// string with one (password, sslpassword) is refused: it would be seen by
// every user of the machine in the process list.
std::unique_ptr<Store> OpenStore(const std::string& where, std::string& why, const StoreSettings& settings = {});
// Whether `where` may be given at all, before anything is asked of it: a
// connection string that can be read and holds no password. False with
// the reason, which never holds the password.
bool StoreWhereAllowed(const std::string& where, std::string& why);
// Whether `where` names a PostgreSQL database: a URL, or keywords and
// values (it begins with a keyword and "=").
bool IsPostgresUrl(const std::string& where);
bool IsPostgresKeywords(const std::string& where);
bool IsPostgres(const std::string& where);
// `where` as it may be shown: a URL without its user, password and
// parameters; of keywords and values the host, port and database alone.
std::string StoreLabel(const std::string& where);
