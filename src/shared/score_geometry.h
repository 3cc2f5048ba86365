// The score file's records as the file holds them, for the score file
// itself and for the recordings, which keep what each read of it gave.
#pragma once

constexpr int ScoreRecordSize = 28;    // the bytes of one record
constexpr int ScoreRecordCount = 71;   // the records of the whole file
