// Placeholder: replaced by the real implementation.
#include "shell/welcome.h"
void ShowWelcome() {}
