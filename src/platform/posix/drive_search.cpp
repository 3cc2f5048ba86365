#include "platform/posix/drive_search.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/key_traps.h"
#include "shared/letters.h"

// STAKBLOK_DATA_DIR and STAKBLOK_DATA_FROM_PROGRAM, the installed data
// folder and its path from the program's folder, are fixed by the build
// (cmake/data_dirs.cmake).

namespace {

// --drive, or empty: the current filesystem's mount point.
std::string driveRoot;


std::string CurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  std::string path = cwd != nullptr ? cwd : "";
  std::free(cwd);
  return path;
}

bool Inside(const std::string& path, const std::string& top) {
  if (top == "/") return !path.empty() && path[0] == '/';
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// "path" + "/" + "name", without doubling the slash of the root.
std::string Join(const std::string& path, std::string_view name) {
  std::string joined = path;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// /proc/self/mountinfo writes blanks, tabs, line ends and backslashes in
// mount points as three octal digits after a backslash.
std::string UnescapeMountPoint(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without /proc: climb while the parent lies on the same device.
std::string MountPointByDevice(const std::string& directory) {
  struct stat here;
  if (stat(directory.c_str(), &here) != 0) return "/";
  std::string path = directory;
  while (path.size() > 1) {
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat up;
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != here.st_dev) break;
    path = parent;
  }
  return path;
}

// A readable regular file `name` (not a link) in the directory `dirFd`.
bool Listable(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         faccessat(dirFd, name, R_OK, AT_EACCESS) == 0;
}

// Whether the directory, resolved to its real path, holds a listable `name`.
bool HoldsListable(const std::string& directory, const std::string& name, std::string& resolved) {
  char* real = realpath(directory.c_str(), nullptr);
  if (real == nullptr) return false;
  resolved = real;
  std::free(real);
  const int fd = open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool found = Listable(fd, name.c_str());
  close(fd);
  return found;
}

struct Frame {
  int fd = -1;
  std::vector<std::string> subdirs;  // in byte order
  std::size_t next = 0;
  std::size_t pathLength = 0;  // of the path before this directory's name was added
};

// Reads the directory: a matching file's name goes to `match` (the first in
// byte order that is listable), subdirectories to frame.subdirs.
bool ScanDirectory(Frame& frame, std::string_view name, std::vector<char>& buffer, std::string& match) {
  std::vector<std::string> candidates;
  for (;;) {
    const ssize_t got = getdents64(frame.fd, buffer.data(), buffer.size());
    if (got <= 0) break;  // the end, or a directory that went away under us
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const char* entryName = entry->d_name;
      if (entryName[0] == '.' && (entryName[1] == '\0' || (entryName[1] == '.' && entryName[2] == '\0'))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(frame.fd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        frame.subdirs.emplace_back(entryName);
      } else if (type == DT_REG && SameLetters(entryName, name)) {
        candidates.emplace_back(entryName);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  const std::string exact(name);
  for (const std::string& candidate : candidates) {
    if (Listable(frame.fd, candidate.c_str()) && Listable(frame.fd, exact.c_str())) {
      match = candidate;
      return true;
    }
  }
  std::sort(frame.subdirs.begin(), frame.subdirs.end());
  return false;
}

void CloseFrames(std::vector<Frame>& frames) {
  for (Frame& frame : frames) close(frame.fd);
  frames.clear();
}

}  // namespace

void SetDriveRoot(std::string directory) { driveRoot = std::move(directory); }

bool GoToDriveRoot(std::string& why) {
  const std::string root = driveRoot.empty() ? DriveRootOf(CurrentDirectory()) : driveRoot;
  if (chdir(root.c_str()) == 0) return true;
  why = "cannot change to the drive's root " + root + ": " + std::strerror(errno);
  return false;
}

bool FindBelowCurrentDirectory(std::string_view name, std::string& path) {
  const std::string top = CurrentDirectory();
  std::vector<std::string> ownDirs;
  char executable[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) ownDirs = OwnDataDirectories(std::string(executable, static_cast<std::size_t>(length)));
  // Without a drive named on the command line the own folders are looked at
  // wherever they lie, and need no second look before the search; a named
  // drive is searched alone, own folders only where they lie on it.
  if (driveRoot.empty()) {
    if (FindInOwnDataFolders(name, ownDirs, path)) return true;
    ownDirs.clear();
  }
  return !top.empty() && FindFirstFile(top, name, ownDirs, path);
}

std::string DriveRootOf(const std::string& directory) {
  std::ifstream mounts("/proc/self/mountinfo");
  if (!mounts) return MountPointByDevice(directory);
  std::string best;
  for (std::string entry; std::getline(mounts, entry);) {
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::size_t start = 0;
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      start = entry.find(' ', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) continue;
    const std::size_t end = entry.find(' ', start);
    const std::string point = UnescapeMountPoint(std::string_view(entry).substr(start, end - start));
    if (Inside(directory, point) && point.size() > best.size()) best = point;
  }
  return best.empty() ? MountPointByDevice(directory) : best;
}

std::vector<std::string> OwnDataDirectories(const std::string& executable) {
  const std::size_t slash = executable.find_last_of('/');
  if (slash == std::string::npos) return {};
  const std::string directory = slash == 0 ? "/" : executable.substr(0, slash);
  return {directory, Join(directory, STAKBLOK_DATA_FROM_PROGRAM)};
}

bool FindInOwnDataFolders(std::string_view name, std::vector<std::string> ownDirs, std::string& path) {
  // Where the build put the data: an installed game started on another
  // filesystem (a tmpfs /tmp, a second disk) finds it all the same.
  ownDirs.emplace_back(STAKBLOK_DATA_DIR);
  const std::string exact(name);
  for (const std::string& directory : ownDirs) {
    std::string resolved;
    if (!HoldsListable(directory, exact, resolved)) continue;
    path = Join(resolved, exact);
    return true;
  }
  return false;
}

bool FindFirstFile(const std::string& top, std::string_view name, const std::vector<std::string>& firstDirs,
                   std::string& path) {
  const std::string exact(name);
  const int topFd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (topFd < 0) return false;
  struct stat topStat;
  if (fstat(topFd, &topStat) != 0) {
    close(topFd);
    return false;
  }

  // The program's own data directories: where the installed files are
  // likeliest to be, so a large drive need not be searched at all.
  for (const std::string& directory : firstDirs) {
    std::string resolved;
    struct stat st;
    if (!HoldsListable(directory, exact, resolved) || !Inside(resolved, top) || stat(resolved.c_str(), &st) != 0 ||
        st.st_dev != topStat.st_dev)
      continue;
    path = Join(resolved, exact);
    close(topFd);
    return true;
  }

  // Depth-first through the drive. Every directory on the way down stays
  // open, so a subdirectory is opened by its name alone and cannot be
  // swapped for a link between the listing and the opening.
  std::vector<char> buffer(64 * 1024);
  std::vector<Frame> frames;
  std::string current = top == "/" ? "" : top;
  std::string match;
  frames.push_back({topFd, {}, 0, current.size()});
  if (ScanDirectory(frames.back(), name, buffer, match)) {
    path = current + "/" + match;
    CloseFrames(frames);
    return true;
  }
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.subdirs.size()) {
      current.resize(frame.pathLength);
      close(frame.fd);
      frames.pop_back();
      continue;
    }
    // Ctrl+C during a long search: give up; the caller's next trap check ends the program.
    if (EndRequested()) break;
    const std::string& subdir = frame.subdirs[frame.next++];
    // Not readable (or not a directory any more): passed over, as the shell
    // passes over what it may not read. The same goes for a depth beyond the
    // number of files the process may hold open.
    const int fd = openat(frame.fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != topStat.st_dev) {
      close(fd);
      continue;
    }
    const std::size_t before = current.size();
    current += '/';
    current += subdir;
    frames.push_back({fd, {}, 0, before});
    if (ScanDirectory(frames.back(), name, buffer, match)) {
      path = current + "/" + match;
      CloseFrames(frames);
      return true;
    }
  }
  CloseFrames(frames);
  return false;
}

