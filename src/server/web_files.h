// The built web game served read-only from one folder: only regular files
// inside it, never a listing, never a path that climbs out.
#pragma once

#include <string>

// The Content-Type for a file by its name's ending; bytes otherwise.
const char* WebContentType(const std::string& name);

enum class WebFile { Found, Refused, Missing };
// The file `path` (as the URL gives it after the mount, decoded; empty:
// index.html) names under `root`. Refused when a part of it is "." or
// "..", empty, or holds a backslash, a NUL or a "%" (a path encoded twice);
// Missing when it is no regular file inside root (a folder, a link out of
// it, nothing). Found: `file` is the real path to read.
WebFile FindWebFile(const std::string& root, const std::string& path, std::string& file);
