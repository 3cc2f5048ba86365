// What every backend on a POSIX host answers alike, from the host code of
// posix/: a native backend derives from this instead of from Backend.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/posix/file_store.h"
#include "platform/posix/world_link.h"

class PosixBackend : public Backend {
 public:
  // The drive is the filesystem the program was started on (drive_search.h).
  bool GoToDriveRoot(std::string& why) override;
  bool FindBelowCurrentDirectory(std::string_view name, std::string& path) override;
  // The files on the host's own file system.
  FileStore& Files() override { return files_; }
  // The world server of --server (WorldServerUrl's spelling): from now on
  // World() is its link. askAhead: a challenge is asked for at once, for
  // the menu's first game.
  void UseWorldServer(const std::string& server, bool askAhead) {
    world_ = std::make_unique<PosixWorldLink>(server, askAhead);
  }
  WorldLink* World() override { return world_.get(); }

 private:
  PosixFileStore files_;
  std::unique_ptr<PosixWorldLink> world_;
};
