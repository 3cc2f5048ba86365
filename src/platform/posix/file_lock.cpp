#include "platform/posix/file_lock.h"

#include <cerrno>
#include <sys/file.h>

namespace {

void Flock(int fd, int operation) {
  // A signal may interrupt the wait for another copy's lock; the wait goes
  // on. Any other failure (a file system without locks) leaves the file
  // unlocked rather than unusable.
  while (flock(fd, operation) != 0 && errno == EINTR) {
  }
}

}  // namespace

void PosixLockFile(int fd, bool exclusive) { Flock(fd, exclusive ? LOCK_EX : LOCK_SH); }
void PosixUnlockFile(int fd) { Flock(fd, LOCK_UN); }
