// The score file's lock across the tabs of a site. The game locks the file
// with flock and releases it by closing it, as on the desktop; here the
// lock is a Web Lock, taking it loads the stored file from IndexedDB into
// the in-memory file system, and closing a file that was changed under an
// exclusive lock stores it before close returns. Linked with --wrap=flock
// and --wrap=close, so the game's own calls come here.
#include <emscripten.h>
#include <sys/file.h>

#include <set>

extern "C" int __real_flock(int fd, int operation);
extern "C" int __real_close(int fd);

// 1 when fd is the score file and its lock is now held, else 0.
EM_ASYNC_JS(int, WebLockScoreFile, (int fd, int exclusive), {
  return await Module.stakblok.lockScoreFile(fd, exclusive !== 0);
});
EM_ASYNC_JS(void, WebUnlockScoreFile, (int fd), { await Module.stakblok.unlockScoreFile(fd); });

namespace {
std::set<int> lockedScoreFiles;
}  // namespace

extern "C" int __wrap_flock(int fd, int operation) {
  if ((operation & LOCK_UN) != 0) {
    if (lockedScoreFiles.erase(fd) != 0) WebUnlockScoreFile(fd);
    return 0;
  }
  if (lockedScoreFiles.count(fd) != 0) return 0;
  if (WebLockScoreFile(fd, (operation & LOCK_EX) != 0 ? 1 : 0) != 0) {
    lockedScoreFiles.insert(fd);
    return 0;
  }
  return __real_flock(fd, operation);
}

extern "C" int __wrap_close(int fd) {
  if (lockedScoreFiles.erase(fd) != 0) WebUnlockScoreFile(fd);
  return __real_close(fd);
}
