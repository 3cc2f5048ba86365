// The two commands of the data-directory search, carried out without a
// system shell: "CD\" and "DIR STAKBLOK.SHP /S /B > STAKBLOK.TMP".
#pragma once

#include <string>
#include <string_view>

// "CD\": the drive's root becomes the current directory, for the rest of the
// run. "DIR NAME /S /B > OUT": lists the full path of a file called NAME
// below the current directory into the output OUT (see
// ShellOutputFirstLine). The backend finds the root and the file (on a POSIX
// host, platform/posix/drive_search.h says how). Any other command is
// refused with a message on stderr.
void RunShell(std::string_view command);

// What a command redirected into `name` is kept in memory, never in a file at
// a fixed name. False when nothing was written there (no output, or empty).
bool ShellOutputFirstLine(std::string_view name, std::string& line);
void DeleteShellOutput(std::string_view name);
