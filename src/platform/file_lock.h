// The lock of the score file or the replays folder, held across running
// copies of the game (see Backend::LockFile): shared to read, exclusive
// for a read-modify-write.
#pragma once

void LockFile(int fd, bool exclusive);
void UnlockFile(int fd);  // before the file is closed
