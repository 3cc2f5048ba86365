// Placeholder: replaced by the real implementation.
#include "shell/quit.h"
#include "platform/platform.h"
void ConfirmQuit() { EndProgram(); }
