// The files the game keeps for the player (the score file, the recordings)
// and what it asks of the host to place them: whole files by path, folders,
// a lock across running copies, the environment. A backend
// provides one FileStore (posix/ on a POSIX host, web/ in the browser's
// storage); the game calls the free functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class StoredRead { Read, Missing, Failed };

class FileStore {
 public:
  virtual ~FileStore() = default;

  // At most `limit` bytes of the file (a file longer than that gives
  // limit + 1, so that the caller can tell); Missing when no regular file
  // is there, Failed with an errno value when it cannot be read.
  virtual StoredRead Read(const std::string& path, std::size_t limit, std::string& bytes, int& error) = 0;
  // The whole file under a temporary name of its own in the same folder,
  // then put in place: a reader never sees half of it. A link is followed
  // to the file it names, and a device in the file's place is written as it
  // is. replace false: only where nothing is yet (EEXIST otherwise), so
  // that a file another copy made meanwhile is kept.
  virtual bool Write(const std::string& path, std::string_view bytes, bool replace, int& error) = 0;
  // Whether Write could replace the file (or make it, where none is);
  // otherwise why, as an errno value.
  virtual bool MayWrite(const std::string& path, int& error) = 0;
  // The names of the regular files in a folder (any order); false when it
  // cannot be read.
  virtual bool List(const std::string& folder, std::vector<std::string>& names) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // One folder, private to the player or open as the umask allows; true
  // when it is there afterwards.
  virtual bool MakeFolder(const std::string& path, bool privateToPlayer, int& error) = 0;
  virtual bool IsFolder(const std::string& path) = 0;
  // Whether two paths name one folder (however they are spelt).
  virtual bool SameFolder(const std::string& a, const std::string& b) = 0;

  // The lock of a file or folder across the running copies of the game:
  // shared to read, exclusive for a read-modify-write. It guards the name:
  // a file replaced whole stays guarded.
  virtual int Lock(const std::string& path, bool exclusive) = 0;  // a handle for Unlock
  virtual void Unlock(int handle) = 0;

  // The host's environment: a variable ("" when unset), the player's home
  // folder from the user database, the folder of the running program ("" when
  // unknown).
  virtual std::string Environment(const char* name) = 0;
  virtual std::string HomeFolder() = 0;
  virtual std::string ProgramFolder() = 0;
};

// The current backend's store (Backend::Files).
FileStore& Files();
// The local date and time on the backend's clock, "YYYYMMDD-HHMMSS", for
// naming what is saved.
std::string DateAndTime();
