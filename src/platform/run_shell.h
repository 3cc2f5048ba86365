// The two commands of the data-directory search, carried out without a
// system shell: "CD\" and "DIR STAKBLOK.SHP /S /B > STAKBLOK.TMP".
#pragma once

#include <string>
#include <string_view>
#include <vector>

// "CD\": the drive's root becomes the current directory, for the rest of the
// run. The drive is the folder given by SetDriveRoot, else the mount point of
// the filesystem that holds the current directory.
// "DIR NAME /S /B > OUT": lists the full path of a file called NAME below the
// current directory into the output OUT (see ShellOutputFirstLine). The
// program's own data directories come first, then the tree depth-first, a
// directory's files before its subdirectories, names in byte order; other
// filesystems, symbolic links and what may not be read are passed over.
// Only the first line of a listing is ever read, so the search stops there.
// Any other command is refused with a message on stderr.
void RunShell(std::string_view command);

// --drive DIR: the folder that stands for the drive's root ("" to forget it).
void SetDriveRoot(std::string directory);

// What a command redirected into `name` is kept in memory, never in a file at
// a fixed name. False when nothing was written there (no output, or empty).
bool ShellOutputFirstLine(std::string_view name, std::string& line);
void DeleteShellOutput(std::string_view name);

// The parts of the two commands, for tests and the search itself.

// The mount point of the filesystem that holds `directory` (an absolute path
// without symbolic links).
std::string DriveRootOf(const std::string& directory);

// The program's own data directories, in the order searched: the
// executable's directory and ../share/stakblok beside it.
std::vector<std::string> OwnDataDirectories(const std::string& executable);

// The first path in listing order of a readable regular file called `name`
// (letter case aside, as on a FAT medium; but `name` itself must open in its
// directory, since that is how the file is opened later) below `top` (an
// absolute path without symbolic links). `firstDirs` are looked at first,
// where they lie below `top` on its filesystem. False when there is none.
bool FindFirstFile(const std::string& top, std::string_view name, const std::vector<std::string>& firstDirs,
                   std::string& path);
