#include "platform/posix/file_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder a path lies in, "." for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// All the bytes, from the file's start: a FIFO, which has none, says so
// (ESPIPE) instead of taking them.
bool WriteAll(int fd, std::string_view bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StoredRead PosixFileStore::Read(const std::string& path, std::size_t limit, std::string& bytes, int& error) {
  bytes.clear();
  // Without blocking, so that a FIFO in the file's place cannot hold the
  // program up; only a regular file counts.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return errno == ENOENT || errno == ENOTDIR || errno == ENXIO ? StoredRead::Missing : StoredRead::Failed;
  }
  struct stat info = {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = ENOENT;
    return StoredRead::Missing;
  }
  char buffer[65536];
  StoredRead result = StoredRead::Read;
  while (bytes.size() <= limit) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      result = StoredRead::Failed;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  close(fd);
  return result;
}

namespace {

// Where a write lands: the file a link names, or the path itself.
std::string Target(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target = real;
  std::free(real);
  return target;
}

// A device or FIFO in the file's place takes the bytes as they are, from
// its start (it cannot be replaced by a file, and must not be); opened
// without blocking, so that a FIFO nobody reads cannot hold the game up.
int OpenInPlace(const std::string& path) { return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

bool WriteInPlace(const std::string& path, std::string_view bytes, int& error) {
  const int fd = OpenInPlace(path);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const bool ok = WriteAll(fd, bytes, error);
  close(fd);
  return ok;
}

}  // namespace

bool PosixFileStore::Write(const std::string& path, std::string_view bytes, bool replace, int& error) {
  const std::string target = Target(path);
  struct stat there = {};
  if (stat(target.c_str(), &there) == 0) {
    if (!replace) {
      error = EEXIST;
      return false;
    }
    if (S_ISDIR(there.st_mode)) {
      error = EISDIR;
      return false;
    }
    if (!S_ISREG(there.st_mode)) return WriteInPlace(target, bytes, error);
    // A file that may not be written is not replaced behind its owner's back.
    if (access(target.c_str(), W_OK) != 0) {
      error = errno;
      return false;
    }
  }
  // Made with O_EXCL under a name of this run's own, so that two copies
  // saving at once never mix their bytes and nothing planted there is
  // followed; the umask counts, as for any new file.
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temporary = target + "." + std::to_string(getpid()) + "-" + std::to_string(++temporaries_) + ".new";
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  if (fd < 0) {
    error = EEXIST;
    return false;
  }
  bool ok = WriteAll(fd, bytes, error);
  if (ok && fsync(fd) != 0) ok = false, error = errno;
  if (close(fd) != 0 && ok) ok = false, error = errno;
  if (ok) {
    // link() refuses to replace what another copy made meanwhile.
    const int placed = replace ? rename(temporary.c_str(), target.c_str()) : link(temporary.c_str(), target.c_str());
    if (placed != 0) ok = false, error = errno;
  }
  if (!ok || !replace) unlink(temporary.c_str());
  return ok;
}

bool PosixFileStore::MayWrite(const std::string& path, int& error) {
  const std::string target = Target(path);
  struct stat there = {};
  if (stat(target.c_str(), &there) == 0) {
    if (S_ISDIR(there.st_mode)) {
      error = EISDIR;
      return false;
    }
    if (!S_ISREG(there.st_mode)) {
      const int fd = OpenInPlace(target);
      if (fd < 0) {
        error = errno;
        return false;
      }
      close(fd);
      return true;
    }
    if (access(target.c_str(), W_OK) != 0) {
      error = errno;
      return false;
    }
  }
  // The temporary file is made beside it.
  if (access(FolderOf(target).c_str(), W_OK | X_OK) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool PosixFileStore::List(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info = {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      names.push_back(name);
  }
  closedir(dir);
  return true;
}

bool PosixFileStore::Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

bool PosixFileStore::MakeFolder(const std::string& path, bool privateToPlayer, int& error) {
  if (mkdir(path.c_str(), privateToPlayer ? 0700 : 0777) == 0) return true;
  error = errno;
  return errno == EEXIST && IsFolder(path);
}

bool PosixFileStore::IsFolder(const std::string& path) {
  struct stat info = {};
  return stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PosixFileStore::SameFolder(const std::string& a, const std::string& b) {
  struct stat first = {}, second = {};
  return stat(a.empty() ? "." : a.c_str(), &first) == 0 && stat(b.empty() ? "." : b.c_str(), &second) == 0 &&
         S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int PosixFileStore::Lock(const std::string& path, bool exclusive) {
  const std::string folder = IsFolder(path) ? path : FolderOf(path);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
  return fd;
}

void PosixFileStore::Unlock(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}

std::string PosixFileStore::Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string PosixFileStore::HomeFolder() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string PosixFileStore::ProgramFolder() {
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return "";
  return FolderOf(std::string(program, static_cast<std::size_t>(length)));
}
