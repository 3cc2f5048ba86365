// Finding where the data files lie (WorkingDir, see shared/data_file.h).
#pragma once

#include <string>
#include <string_view>

#include "shared/data_file.h"

void DetectWorkingDir();

// The directory named by a line of the search's listing: blanks around it
// dropped, cut before the first "STAKBLOK.SHP" in any letter case, with "/"
// at the end.
std::string WorkingDirFromListing(std::string_view line);
