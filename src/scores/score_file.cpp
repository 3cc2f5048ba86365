// Placeholder: replaced by the real implementation.
#include "scores/score_file.h"
ScoreRecord ReadScoreRecord(int) { return {}; }
void WriteScoreRecord(int, const ScoreRecord&) {}
void ResetScoreTables() {}
long long ScoreFileLength() { return 0; }
