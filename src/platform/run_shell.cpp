// Placeholder: replaced by the real implementation.
#include "platform/run_shell.h"
void RunShell(std::string_view) {}
void SetDriveRoot(std::string) {}
