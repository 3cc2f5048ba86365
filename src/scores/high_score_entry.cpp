// Placeholder: replaced by the real implementation.
#include "scores/high_score_entry.h"
void EnterHighScore() {}
