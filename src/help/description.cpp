// Placeholder: replaced by the real implementation.
#include "help/description.h"
void ShowDescription() {}
