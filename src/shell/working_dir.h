// Where the data files lie: empty (the current directory) or a directory
// path ending in "/".
#pragma once

#include <string>
#include <string_view>

extern std::string WorkingDir;

void DetectWorkingDir();

// The directory named by a line of the search's listing: blanks around it
// dropped, cut before the first "STAKBLOK.SHP" in any letter case, with "/"
// at the end.
std::string WorkingDirFromListing(std::string_view line);
