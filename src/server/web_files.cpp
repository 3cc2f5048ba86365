#include "server/web_files.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string_view>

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

WebFile FindWebFile(const std::string& root, const std::string& path, std::string& file) {
  const std::string relative = path.empty() ? "index.html" : path;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string_view part = std::string_view(relative).substr(start, end - start);
    // An empty part: "a//b", or a folder's own path, which is never listed.
    if (part.empty() || part == "." || part == "..") return part.empty() ? WebFile::Missing : WebFile::Refused;
    if (part.find_first_of(std::string_view("\\%\0", 3)) != std::string_view::npos) return WebFile::Refused;
    start = end + 1;
  }
  const std::string base = RealPath(root);
  if (base.empty()) return WebFile::Missing;
  // A link may point anywhere: what it reaches must still be inside root.
  const std::string inside = base == "/" ? base : base + "/";
  const std::string real = RealPath(inside + relative);
  struct stat st{};
  if (real.empty() || real.compare(0, inside.size(), inside) != 0 || stat(real.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return WebFile::Missing;
  file = real;
  return WebFile::Found;
}
