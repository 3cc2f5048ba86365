// The drive of the data-directory search on a POSIX host: the filesystem
// the program was started on stands for the drive, its mount point for the
// drive's root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// --drive DIR: the folder that stands for the drive's root ("" to forget it).
void SetDriveRoot(std::string directory);

// "CD\": into the folder given by SetDriveRoot, else the mount point of the
// filesystem that holds the current directory. On failure, why.
bool GoToDriveRoot(std::string& why);

// "DIR NAME /S /B": the first file called `name` below the current
// directory. Unless SetDriveRoot named the drive, the program's own data
// directories and the installed data folder are looked at first, on any
// filesystem (FindInOwnDataFolders); then those of them that lie on the
// drive, then the tree
// depth-first, a directory's files before its subdirectories, names in byte
// order; other filesystems, symbolic links and what may not be read are
// passed over. Only the first line of a listing is ever read, so the search
// stops there.
bool FindBelowCurrentDirectory(std::string_view name, std::string& path);

// The parts of the two commands, for tests and the search itself.

// The mount point of the filesystem that holds `directory` (an absolute path
// without symbolic links).
std::string DriveRootOf(const std::string& directory);

// The program's own data directories, in the order searched: the
// executable's directory and the installed data's place seen from it
// (../share/stakblok by default).
std::vector<std::string> OwnDataDirectories(const std::string& executable);

// The first of `ownDirs`, then the data folder fixed by the build, that
// holds a readable `name`, on any filesystem. False when none does.
bool FindInOwnDataFolders(std::string_view name, std::vector<std::string> ownDirs, std::string& path);

// The first path in listing order of a readable regular file called `name`
// (letter case aside, as on a FAT medium; but `name` itself must open in its
// directory, since that is how the file is opened later) below `top` (an
// absolute path without symbolic links). `firstDirs` are looked at first,
// where they lie below `top` on its filesystem. False when there is none.
bool FindFirstFile(const std::string& top, std::string_view name, const std::vector<std::string>& firstDirs,
                   std::string& path);
