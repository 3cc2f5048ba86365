// Where the data files lie: empty (the current directory) or a directory
// path ending in "/".
#pragma once

#include <string>

extern std::string WorkingDir;

void DetectWorkingDir();
