/*
 * Passes lock and unlock requests on to the current backend.
 */
#include "platform/file_lock.h"

#include "platform/backend.h"

void LockFile(int fd, bool exclusive) { CurrentBackend().LockFile(fd, exclusive); }
void UnlockFile(int fd) { CurrentBackend().UnlockFile(fd); }
