// STAKBLOK.HSC: 71 records of 28 bytes. Records 1..10 the overall table,
// 10 s + 1 .. 10 s + 10 the table of structure s, 71 the start count.
#pragma once

#include <cstdint>
#include <string>

constexpr int ScoreRecordSize = 28;
constexpr int ScoreRecordCount = 71;
constexpr int StartCountRecord = 71;

struct ScoreRecord {
  std::string name;  // 24 characters, blank-filled
  std::int32_t score = 0;
};

ScoreRecord ReadScoreRecord(int n);
void WriteScoreRecord(int n, const ScoreRecord& record);
void ResetScoreTables();
long long ScoreFileLength();
