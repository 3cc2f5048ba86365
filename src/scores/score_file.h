// STAKBLOK.HSC: 71 records of 28 bytes. Records 1..10 the overall table,
// 10 s + 1 .. 10 s + 10 the table of structure s, 71 the start count.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/score_geometry.h"
#include "shared/structure_names.h"

constexpr int StartCountRecord = ScoreRecordCount;  // the last
constexpr int ScoreNameLength = 24;
constexpr int ScoreTableCount = StructureCount + 1;  // table 0 overall, then one per structure
constexpr int ScoreTableEntries = 10;
// The tables fill every record before the start count.
static_assert(ScoreTableCount * ScoreTableEntries == StartCountRecord - 1);

struct ScoreRecord {
  std::string name;  // 24 characters, blank-filled
  std::int32_t score = 0;
};

// Entries 1..10 of a table are elements 0..9.
using ScoreTable = std::array<ScoreRecord, ScoreTableEntries>;

// Each of these opens the file, creating it when it is missing, does its
// work under a lock and closes it again.
ScoreRecord ReadScoreRecord(int n);
// Table 0 to StructureCount in one read, so that it is never seen half replaced.
ScoreTable ReadScoreTableOnce(int table);
void WriteScoreRecord(int n, const ScoreRecord& record);
void ResetScoreTables();
long long ScoreFileLength();

// The name cut or blank-filled to 24 characters.
std::string ScoreName(std::string_view name);
// "no name" with score 0: what an entry no score has taken yet holds, and
// what a record beyond the end of a short file reads as.
ScoreRecord EmptyScoreRecord();

// The file held open under an exclusive lock for one read-modify-write, so
// that two running copies never lose each other's changes. Opened and
// closed by one user within one screen; never held across a wait for keys.
struct ScoreFile {
  bool open = false;     // under the lock, and writable
  int lock = -1;         // the store's lock handle
  std::string bytes;     // the file as read, with the writes made since
  bool failed = false;   // a write did not reach the file
};

// False when the file cannot be opened for writing (reported once per run
// on stderr); the game then goes on without it.
bool OpenScoreFile(ScoreFile& file);
void CloseScoreFile(ScoreFile& file);
// Records first .. first + count - 1; those not wholly in the file read as
// the empty entry.
void ReadScoreRecords(const ScoreFile& file, int first, ScoreRecord* records, int count);
// One write of the whole file for all of them, so that a table is replaced
// whole or not at all. Writing past the end of a short file fills the gap with empty
// entries, so that what the gap read as before stays what it reads as.
void WriteScoreRecords(ScoreFile& file, int first, const ScoreRecord* records, int count);
ScoreTable ReadScoreTable(const ScoreFile& file, int table);
void WriteScoreTable(ScoreFile& file, int table, const ScoreTable& entries);

// The 28 bytes of a record as stored: name blank-filled or cut, score
// least significant byte first.
std::string EncodeScoreRecord(const ScoreRecord& record);

// The whole file as the game writes it: every record.
constexpr int ScoreFileBytes = ScoreRecordCount * ScoreRecordSize;

// Why a file of `size` bytes cannot be a score file, or "" when it is
// ScoreFileBytes long: the one line ScoreFileFault gives, for a file of any
// size, before any of it is read.
std::string ScoreFileSizeFault(std::uint64_t size);

// Why `bytes` are no score file the game wrote, in one line, or "" when
// they are one: ScoreFileBytes long, each table's entries from the highest
// score down, none below 0, their names of no control characters.
std::string ScoreFileFault(std::string_view bytes);

// For tests: the "cannot write" message may be given again.
void ResetScoreFileForTest();
