/*
 * Finds the regular file a requested path names under a root folder, keeps copies of such files in
 * memory, and works out content types and cache tags. FindWebFile screens the path's parts,
 * resolves links and hands back a real path with what stat said of it; WebFiles::Find takes both
 * and gives a copy only while size and modification time still agree. Load fills the copies Find
 * searches, dropping those of an earlier Load. EtagMatches compares an If-None-Match value with
 * tags quoted as Tag writes them.
 */
#include "server/web_files.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "server/table_answers.h"

const char* WebContentType(const std::string& name) {
  struct Type {
    std::string_view ending;
    const char* type;
  };
  // The wasm type matters: browsers compile a module as it streams in only
  // when it comes as application/wasm.
  static const Type types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".wasm", "application/wasm"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"}, {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"}, {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  };
  const std::string_view n = name;
  // The name must be longer than the ending, so a file called just ".js" goes out as bytes; case
  // counts too, and "A.PNG" does the same.
  for (const Type& t : types)
    if (n.size() > t.ending.size() && n.substr(n.size() - t.ending.size()) == t.ending) return t.type;
  return "application/octet-stream";
}

namespace {

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

}  // namespace

WebFile FindWebFile(const std::string& root, const std::string& path, std::string& file, struct stat* info) {
  const std::string relative = path.empty() ? "index.html" : path;
  std::size_t start = 0;
  // The <= lets a trailing slash yield one last empty part: for "a/" start reaches 2, the size,
  // and the answer is Missing.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string_view part = std::string_view(relative).substr(start, end - start);
    // An empty part: "a//b", or a folder's own path, which is never listed.
    if (part.empty() || part == "." || part == "..") return part.empty() ? WebFile::Missing : WebFile::Refused;
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (part.find_first_of(std::string_view("\\%\0", 3)) != std::string_view::npos) return WebFile::Refused;
    start = end + 1;
  }
  const std::string base = RealPath(root);
  if (base.empty()) return WebFile::Missing;
  // A link may point anywhere: what it reaches must still be inside root.
  const std::string inside = base == "/" ? base : base + "/";
  const std::string real = RealPath(inside + relative);
  struct stat st{};
  // The slash ending `inside` keeps a sibling folder out: with root /srv/web, /srv/web-old/x does
  // not begin with /srv/web/.
  if (real.empty() || real.compare(0, inside.size(), inside) != 0 || stat(real.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return WebFile::Missing;
  file = real;
  if (info) *info = st;
  return WebFile::Found;
}

namespace {

long long ModifiedNs(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// FNV-1a: a validator for caches, not a defence; a changed file changes it.
std::string Tag(const std::string& bytes, const char* suffix) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "\"%016llx%s\"", static_cast<unsigned long long>(h), suffix);
  return text;
}

// Reading stops once the bytes pass `bound`, by one buffer at most, so a file that grew after its
// size was checked cannot fill the memory.
bool ReadWhole(const std::string& path, std::size_t bound, std::string& bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && bytes.size() <= bound) bytes.append(buffer, n);
  const bool ok = std::ferror(in) == 0 && bytes.size() <= bound;
  std::fclose(in);
  return ok;
}

}  // namespace

std::size_t WebFiles::Load(const std::string& root) {
  files_.clear();
  keptBytes_ = 0;
  // The real path, so that the keys are spelled as FindWebFile spells what it finds.
  const std::string base = RealPath(root);
  if (!base.empty()) LoadFolder(base, 0);
  // Find's binary search needs whole paths in order, and the walk does not give that: it keeps
  // "a/x" before "a.js", though '.' sorts below '/'.
  std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return files_.size();
}

void WebFiles::LoadFolder(const std::string& folder, int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // Sorted, so that which files are kept when a bound is reached does not depend on the
  // directory's own order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (files_.size() >= MaxFiles) return;
    const std::string path = folder + "/" + name;
    struct stat st{};
    // Links are not followed here: a file reached by one is read from disk,
    // after FindWebFile has checked where it leads.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth + 1 < MaxDepth) LoadFolder(path, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > MaxFileBytes ||
        keptBytes_ + static_cast<std::size_t>(st.st_size) > MaxTotalBytes)
      continue;
    WebFileCopy copy;
    // A length other than lstat's means the file changed in between; it is left out rather than
    // kept under a size that is not its own.
    if (!ReadWhole(path, MaxFileBytes, copy.bytes) || copy.bytes.size() != static_cast<std::size_t>(st.st_size))
      continue;
    copy.size = st.st_size;
    copy.modifiedNs = ModifiedNs(st);
    copy.etag = Tag(copy.bytes, "");
    std::string packed = Gzip(copy.bytes);
    // The packed form counts toward the total as well; where only the plain bytes fit, they are
    // kept alone.
    if (!packed.empty() && packed.size() < copy.bytes.size() && keptBytes_ + copy.bytes.size() + packed.size() <= MaxTotalBytes) {
      copy.gzip = std::move(packed);
      // Hashed from the plain bytes too, so only the suffix tells the two forms' tags apart.
      copy.gzipEtag = Tag(copy.bytes, "-gz");
    }
    keptBytes_ += copy.bytes.size() + copy.gzip.size();
    files_.emplace_back(path, std::move(copy));
  }
}

const WebFileCopy* WebFiles::Find(const std::string& realPath, const struct stat& now) const {
  const auto it = std::lower_bound(files_.begin(), files_.end(), realPath,
                                   [](const auto& entry, const std::string& path) { return entry.first < path; });
  if (it == files_.end() || it->first != realPath) return nullptr;
  if (now.st_size != it->second.size || ModifiedNs(now) != it->second.modifiedNs) return nullptr;
  return &it->second;
}

// Walks the list tag by tag, quotes included: for W/"a", "b" against "b" it skips the W/, finds
// "a" unequal, goes on past the comma and matches. Malformed text ends the walk with false, but a
// match before it has already counted.
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  std::size_t at = 0;
  while (at < ifNoneMatch.size()) {
    while (at < ifNoneMatch.size() && (ifNoneMatch[at] == ' ' || ifNoneMatch[at] == '\t' || ifNoneMatch[at] == ','))
      ++at;
    if (at >= ifNoneMatch.size()) break;
    if (ifNoneMatch[at] == '*') return true;
    if (ifNoneMatch.compare(at, 2, "W/") == 0) at += 2;
    if (at >= ifNoneMatch.size() || ifNoneMatch[at] != '"') return false;  // not a list of tags
    const std::size_t close = ifNoneMatch.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    if (ifNoneMatch.substr(at, close + 1 - at) == etag) return true;
    at = close + 1;
  }
  return false;
}
