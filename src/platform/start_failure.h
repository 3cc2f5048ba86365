// A data file the start cannot do without is missing or empty.
#pragma once

#include <string>
#include <string_view>

#include "shared/data_file.h"

// Shows `message` on the console, removes an empty file at `path` (before
// the wait, so that no way of ending the wait can leave it behind), waits
// for a key and ends the program with status 1. A missing file is never
// created here, and anything else in its place is left alone.
[[noreturn]] void FailStartUp(std::string_view message, const std::string& path, DataFileState state);
