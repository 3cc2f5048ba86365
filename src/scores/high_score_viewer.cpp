// Placeholder: replaced by the real implementation.
#include "scores/high_score_viewer.h"
void ShowHighScores() {}
