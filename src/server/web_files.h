// The built web game served read-only from one folder: only regular files
// inside it, never a listing, never a path that climbs out.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Content-Type for a file by its name's ending; bytes otherwise.
const char* WebContentType(const std::string& name);

enum class WebFile { Found, Refused, Missing };
// The file `path` (as the URL gives it after the mount, decoded; empty:
// index.html) names under `root`. Refused when a part of it is "." or
// "..", empty, or holds a backslash, a NUL or a "%" (a path encoded twice);
// Missing when it is no regular file inside root (a folder, a link out of
// it, nothing). Found: `file` is the real path to read, and `info` (when
// given) what stat said of it.
WebFile FindWebFile(const std::string& root, const std::string& path, std::string& file,
                    struct stat* info = nullptr);

// One file of the page as read when the server started, with its gzip form
// made once then: compressing stakblok.js and the wasm for every visitor
// cost more than sending them.
struct WebFileCopy {
  std::string bytes;
  std::string gzip;  // empty when compressing saves nothing
  std::string etag;  // of the bytes, quoted; the gzip form's ends in "-gz"
  std::string gzipEtag;
  // As the file was when read: one changed since is read afresh.
  long long size = 0, modifiedNs = 0;
};

// Every regular file under a folder, kept in memory. The folder is the web
// build's, a few files under a megabyte; the bounds keep a wrong --web from
// filling the memory, and what is past them is read from disk as it is asked.
class WebFiles {
 public:
  static constexpr std::size_t MaxFileBytes = 16u << 20, MaxTotalBytes = 64u << 20, MaxFiles = 1000;
  static constexpr int MaxDepth = 8;

  // How many files were kept.
  std::size_t Load(const std::string& root);
  // The copy of `realPath` (as FindWebFile gives it, with what stat said of
  // it then) if one was kept and the file is unchanged since; nullptr
  // otherwise.
  const WebFileCopy* Find(const std::string& realPath, const struct stat& now) const;
  std::size_t KeptBytes() const { return keptBytes_; }

 private:
  void LoadFolder(const std::string& folder, int depth);
  std::vector<std::pair<std::string, WebFileCopy>> files_;  // sorted by path
  std::size_t keptBytes_ = 0;
};

// The quoted tags of an If-None-Match value (a weak one's W/ dropped):
// whether any is `etag` or "*".
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag);
