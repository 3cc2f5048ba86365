// What the two stores share: the statuses as the database spells them, a
// row read into a game or a table's entry, and their statements, each
// dialect's text beside the other's so that a change to one is seen to
// need its twin. Placeholders are ?N in SQLite and $N in PostgreSQL, with
// the same numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/store.h"

const char* StatusName(GameStatus status);
// A name no server wrote reads as refused: never entered, never taken.
GameStatus StatusOf(std::string_view name);

// A game's row as the statements FindGame and FindGameByToken give it,
// its columns read by `row.Text(i)` and `row.Int(i)`.
template <class Row>
void ReadStoredGame(Row& row, StoredGame& g) {
  g.id = row.Int(0);
  g.status = StatusOf(row.Text(1));
  g.reason = row.Text(2);
  g.name = row.Text(3);
  g.structure = static_cast<int>(row.Int(4));
  g.speed = row.Text(5);
  g.randomSquares = static_cast<int>(row.Int(6));
  g.total = static_cast<std::int32_t>(row.Int(7));
  g.enteredAt = row.Int(8);
  g.recordingSize = row.Int(9);
  g.recordingHash = row.Text(10);
}

// A table's row as TableAll and TableOfStructure give it.
template <class Row>
TableEntry ReadTableEntry(Row& row, int rank) {
  TableEntry e;
  e.rank = rank;
  e.game = row.Int(0);
  e.name = row.Text(1);
  e.total = static_cast<std::int32_t>(row.Int(2));
  e.speed = row.Text(3);
  e.randomSquares = static_cast<int>(row.Int(4));
  e.enteredAt = row.Int(5);
  e.structure = static_cast<int>(row.Int(6));
  return e;
}

// A parked game's row as ParkedGames gives it.
template <class Row>
QueueState::Parked ReadParked(Row& row) {
  return {row.Int(0), static_cast<int>(row.Int(1)), row.Text(2)};
}

// One statement in both dialects.
struct SqlText {
  const char* sqlite;
  const char* postgres;
};

namespace Sql {

inline constexpr SqlText AddChallenge = {
    "INSERT INTO challenges (token, seed, expires, used) VALUES (?1, ?2, ?3, 0)",
    "INSERT INTO challenges (token, seed, expires, used) VALUES ($1, $2, $3, FALSE)"};
// seed, expires, used (SQLite 0 or 1, PostgreSQL 'f' or 't').
inline constexpr SqlText FindChallenge = {"SELECT seed, expires, used FROM challenges WHERE token = ?1",
                                          "SELECT seed, expires, used FROM challenges WHERE token = $1"};
inline constexpr SqlText UseToken = {
    "UPDATE challenges SET used = 1 WHERE token = ?1 AND used = 0 AND expires > ?2",
    "UPDATE challenges SET used = TRUE WHERE token = $1 AND NOT used AND expires > $2"};
// The bytes waiting, in all and of one client: parked games keep their
// place, so that games none can judge cannot fill the disk either.
inline constexpr SqlText QueuedBytes = {
    "SELECT COALESCE(SUM(recording_size), 0), COALESCE(SUM(CASE WHEN client = ?1 THEN recording_size END), 0) "
    "FROM games WHERE status IN ('queued', 'parked')",
    "SELECT COALESCE(SUM(recording_size), 0), COALESCE(SUM(CASE WHEN client = $1 THEN recording_size END), 0) "
    "FROM games WHERE status IN ('queued', 'parked')"};
inline constexpr SqlText InsertGame = {
    "INSERT INTO games (status, reason, name, structure, speed, random_squares, total, entered_at, token, "
    "recording_size, recording_hash, client, program_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13)",
    "INSERT INTO games (status, reason, name, structure, speed, random_squares, total, entered_at, token, "
    "recording_size, recording_hash, client, program_version) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
    "$12, $13) RETURNING id"};
inline constexpr SqlText InsertRecording = {"INSERT INTO recordings (game, bytes) VALUES (?1, ?2)",
                                            "INSERT INTO recordings (game, bytes) VALUES ($1, $2)"};
inline constexpr SqlText FindGame = {
    "SELECT id, status, reason, name, structure, speed, random_squares, total, entered_at, recording_size, "
    "recording_hash FROM games WHERE id = ?1",
    "SELECT id, status, reason, name, structure, speed, random_squares, total, entered_at, recording_size, "
    "recording_hash FROM games WHERE id = $1"};
// Along the token's unique index.
inline constexpr SqlText FindGameByToken = {
    "SELECT id, status, reason, name, structure, speed, random_squares, total, entered_at, recording_size, "
    "recording_hash FROM games WHERE token = ?1",
    "SELECT id, status, reason, name, structure, speed, random_squares, total, entered_at, recording_size, "
    "recording_hash FROM games WHERE token = $1"};
inline constexpr SqlText FindRecording = {"SELECT bytes FROM recordings WHERE game = ?1",
                                          "SELECT bytes FROM recordings WHERE game = $1"};
// One statement for each kind of table, each read along its own index
// (games_by_total, games_by_table): a condition that stands for both would
// be read along neither.
inline constexpr SqlText TableAll = {
    "SELECT id, name, total, speed, random_squares, entered_at, structure FROM games "
    "WHERE status = 'entered' ORDER BY total DESC, id ASC LIMIT ?1",
    "SELECT id, name, total, speed, random_squares, entered_at, structure FROM games "
    "WHERE status = 'entered' ORDER BY total DESC, id ASC LIMIT $1"};
inline constexpr SqlText TableOfStructure = {
    "SELECT id, name, total, speed, random_squares, entered_at, structure FROM games "
    "WHERE status = 'entered' AND structure = ?1 ORDER BY total DESC, id ASC LIMIT ?2",
    "SELECT id, name, total, speed, random_squares, entered_at, structure FROM games "
    "WHERE status = 'entered' AND structure = $1 ORDER BY total DESC, id ASC LIMIT $2"};
// The games above one counted in two ranges of the table's index: the
// higher totals, then the equal ones entered before.
inline constexpr SqlText RankInAll = {
    "SELECT (SELECT COUNT(*) FROM games WHERE status = 'entered' AND total > me.total) + "
    "(SELECT COUNT(*) FROM games WHERE status = 'entered' AND total = me.total AND id < me.id) "
    "FROM games AS me WHERE me.id = ?1",
    "SELECT (SELECT COUNT(*) FROM games WHERE status = 'entered' AND total > me.total) + "
    "(SELECT COUNT(*) FROM games WHERE status = 'entered' AND total = me.total AND id < me.id) "
    "FROM games AS me WHERE me.id = $1"};
inline constexpr SqlText RankInStructure = {
    "SELECT (SELECT COUNT(*) FROM games WHERE status = 'entered' AND structure = ?2 AND total > me.total) + "
    "(SELECT COUNT(*) FROM games WHERE status = 'entered' AND structure = ?2 AND total = me.total AND id < me.id) "
    "FROM games AS me WHERE me.id = ?1",
    "SELECT (SELECT COUNT(*) FROM games WHERE status = 'entered' AND structure = $2 AND total > me.total) + "
    "(SELECT COUNT(*) FROM games WHERE status = 'entered' AND structure = $2 AND total = me.total AND id < me.id) "
    "FROM games AS me WHERE me.id = $1"};
inline constexpr SqlText DeleteRecording = {"DELETE FROM recordings WHERE game = ?1",
                                            "DELETE FROM recordings WHERE game = $1"};
inline constexpr SqlText DeleteGame = {"DELETE FROM games WHERE id = ?1", "DELETE FROM games WHERE id = $1"};
inline constexpr SqlText GameIds = {"SELECT id FROM games ORDER BY id", "SELECT id FROM games ORDER BY id"};
// id, recording (NULL when not kept), seed (NULL when the challenge is
// not stored). Outer joins: a queued game whose recording or challenge has
// gone is still found, so that it is refused rather than left queued.
inline constexpr SqlText Submission = {
    "SELECT games.id, recordings.bytes, challenges.seed FROM games LEFT JOIN recordings ON recordings.game = games.id "
    "LEFT JOIN challenges ON challenges.token = games.token WHERE games.id = ?1",
    "SELECT games.id, recordings.bytes, challenges.seed FROM games LEFT JOIN recordings ON recordings.game = games.id "
    "LEFT JOIN challenges ON challenges.token = games.token WHERE games.id = $1"};
// A rebuild's verdict: a queued game is its verifier's; a parked one is
// judged like any stored game, and forgets its sender with the verdict.
inline constexpr SqlText Reenter = {
    "UPDATE games SET status = ?2, reason = ?3, structure = ?4, speed = ?5, random_squares = ?6, total = ?7, "
    "client = '' WHERE id = ?1 AND status <> 'queued'",
    "UPDATE games SET status = $2, reason = $3, structure = $4, speed = $5, random_squares = $6, total = $7, "
    "client = '' WHERE id = $1 AND status <> 'queued'"};
// A verifier's verdict, only while the game is queued: one whose SQLite
// lease lapsed, and which finishes after the one that took the game over,
// changes nothing. Its sender is forgotten with the verdict.
inline constexpr SqlText FinishQueued = {
    "UPDATE games SET status = ?2, reason = ?3, structure = ?4, speed = ?5, random_squares = ?6, total = ?7, "
    "claimed_until = 0, claimed_by = '', client = '' WHERE id = ?1 AND status = 'queued'",
    "UPDATE games SET status = $2, reason = $3, structure = $4, speed = $5, random_squares = $6, total = $7, "
    "client = '' WHERE id = $1 AND status = 'queued'"};
// A verification failed for our reasons: queued again for later, or
// parked. SQLite's claim must still be this job's.
inline constexpr SqlText GiveBack = {
    "UPDATE games SET status = ?2, attempts = ?3, not_before = ?4, reason = ?5, claimed_until = 0, claimed_by = '' "
    "WHERE id = ?1 AND status = 'queued' AND claimed_until = ?6 AND claimed_by = ?7",
    "UPDATE games SET status = $2, attempts = $3, not_before = $4, reason = $5 WHERE id = $1 AND status = 'queued'"};
// The queued games a verifier may take at `now` (?1), of its version (?2);
// the clients passed over follow from ?3. SQLite's claims are leases, and a
// game is free once its lease has lapsed or its claimer has ended (asked
// only of the claims still leased); PostgreSQL's are row locks, passed over
// with SKIP LOCKED.
inline constexpr SqlText Waiting = {
    "status = 'queued' AND not_before <= ?1 AND program_version IN (?2, '') AND "
    "(claimed_until <= ?1 OR claimer_gone(claimed_by))",
    "games.status = 'queued' AND games.not_before <= $1 AND games.program_version IN ($2, '')"};
inline constexpr SqlText RequeueGame = {
    "UPDATE games SET status = 'queued', attempts = 0, not_before = 0, reason = '' "
    "WHERE id = ?1 AND status IN ('queued', 'parked')",
    // A game being verified now (its row locked) is passed over, not waited for.
    "UPDATE games SET status = 'queued', attempts = 0, not_before = 0, reason = '' WHERE id IN "
    "(SELECT id FROM games WHERE id = $1 AND status IN ('queued', 'parked') FOR UPDATE SKIP LOCKED)"};
inline constexpr SqlText RequeueParked = {
    "UPDATE games SET status = 'queued', attempts = 0, not_before = 0, reason = '' WHERE status = 'parked'",
    "UPDATE games SET status = 'queued', attempts = 0, not_before = 0, reason = '' WHERE status = 'parked'"};
inline constexpr SqlText QueueCounts = {
    "SELECT COALESCE(SUM(CASE WHEN status = 'queued' THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN status = 'parked' THEN 1 ELSE 0 END), 0) FROM games WHERE status IN ('queued', 'parked')",
    "SELECT COALESCE(SUM(CASE WHEN status = 'queued' THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN status = 'parked' THEN 1 ELSE 0 END), 0) FROM games WHERE status IN ('queued', 'parked')"};
inline constexpr SqlText ParkedGames = {
    "SELECT id, attempts, reason FROM games WHERE status = 'parked' ORDER BY id LIMIT ?1",
    "SELECT id, attempts, reason FROM games WHERE status = 'parked' ORDER BY id LIMIT $1"};
// A refused game's recording, when its row has no hash yet (an older
// server's): the hash is made from it before it goes.
inline constexpr SqlText UnhashedRecording = {
    "SELECT recordings.bytes FROM recordings JOIN games ON games.id = recordings.game "
    "WHERE recordings.game = ?1 AND games.recording_hash = ''",
    "SELECT recordings.bytes FROM recordings JOIN games ON games.id = recordings.game "
    "WHERE recordings.game = $1 AND games.recording_hash = ''"};
inline constexpr SqlText SetRecordingHash = {
    "UPDATE games SET recording_size = ?2, recording_hash = ?3 WHERE id = ?1",
    "UPDATE games SET recording_size = $2, recording_hash = $3 WHERE id = $1"};
inline constexpr SqlText RefusedRecordings = {
    "SELECT recordings.game FROM recordings JOIN games ON games.id = recordings.game "
    "WHERE games.status = 'refused' ORDER BY recordings.game",
    "SELECT recordings.game FROM recordings JOIN games ON games.id = recordings.game "
    "WHERE games.status = 'refused' ORDER BY recordings.game"};
// Unused challenges past their expiry, a batch at a time. PostgreSQL
// passes over a challenge being used meanwhile (locked by its saver), and
// checks the condition again on the row as it stands.
inline constexpr SqlText PruneChallenges = {
    "DELETE FROM challenges WHERE rowid IN (SELECT rowid FROM challenges WHERE used = 0 AND expires < ?1 LIMIT ?2)",
    "DELETE FROM challenges WHERE token IN (SELECT token FROM challenges WHERE NOT used AND expires < $1 "
    "LIMIT $2 FOR UPDATE SKIP LOCKED) AND NOT used AND expires < $1"};

}  // namespace Sql
