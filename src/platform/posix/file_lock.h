// The score file's lock on a POSIX host: flock, which holds across the
// copies of the game on one machine; the file lasts by itself.
#pragma once

void PosixLockFile(int fd, bool exclusive);
void PosixUnlockFile(int fd);
