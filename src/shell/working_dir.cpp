// Placeholder: replaced by the real implementation.
#include "shell/working_dir.h"
std::string WorkingDir;
void DetectWorkingDir() {}
