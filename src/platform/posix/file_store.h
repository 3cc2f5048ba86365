// The file store on a POSIX host: files replaced whole by rename, the lock
// a flock on the folder that holds the name (a file replaced whole is a new
// file, its folder stays), the environment from the process.
#pragma once

#include "platform/file_store.h"

class PosixFileStore : public FileStore {
 public:
  StoredRead Read(const std::string& path, std::size_t limit, std::string& bytes, int& error) override;
  bool Write(const std::string& path, std::string_view bytes, bool replace, int& error) override;
  bool List(const std::string& folder, std::vector<std::string>& names) override;
  bool Remove(const std::string& path) override;
  bool MayWrite(const std::string& path, int& error) override;
  bool MakeFolder(const std::string& path, bool privateToPlayer, int& error) override;
  bool IsFolder(const std::string& path) override;
  bool SameFolder(const std::string& a, const std::string& b) override;
  int Lock(const std::string& path, bool exclusive) override;
  void Unlock(int handle) override;
  std::string Environment(const char* name) override;
  std::string HomeFolder() override;
  std::string ProgramFolder() override;

 private:
  unsigned temporaries_ = 0;  // temporary files named so far
};
