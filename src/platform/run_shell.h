// The two commands of the data-directory search, carried out without a
// system shell: "CD\" and "DIR STAKBLOK.SHP /S /B > STAKBLOK.TMP".
#pragma once

#include <string>
#include <string_view>

void RunShell(std::string_view command);

// --drive DIR: the folder that stands for the drive's root.
void SetDriveRoot(std::string directory);
