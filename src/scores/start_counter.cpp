// Placeholder: replaced by the real implementation.
#include "scores/start_counter.h"
void CountStart() {}
