// What every backend on a POSIX host answers alike, from the host code of
// posix/: a native backend derives from this instead of from Backend.
#pragma once

#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/posix/file_store.h"

class PosixBackend : public Backend {
 public:
  // The drive is the filesystem the program was started on (drive_search.h).
  bool GoToDriveRoot(std::string& why) override;
  bool FindBelowCurrentDirectory(std::string_view name, std::string& path) override;
  // The files on the host's own file system.
  FileStore& Files() override { return files_; }

 private:
  PosixFileStore files_;
};
