/*
 * Answers both drive calls through free functions; without the :: each member would call itself.
 */
#include "platform/posix/posix_backend.h"

#include "platform/posix/drive_search.h"

bool PosixBackend::GoToDriveRoot(std::string& why) { return ::GoToDriveRoot(why); }

bool PosixBackend::FindBelowCurrentDirectory(std::string_view name, std::string& path) {
  return ::FindBelowCurrentDirectory(name, path);
}
