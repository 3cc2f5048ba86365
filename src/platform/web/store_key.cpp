/*
 * Turns a path into one key by text alone: it is made absolute, split at slashes, cleared of dot
 * parts, then cut relative to the game's folder.
 */
#include "platform/web/store_key.h"

#include <algorithm>
#include <vector>

std::string WebStoreKey(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') absolute = std::string(WebGameFolder) + "/";
  absolute += path;
  std::vector<std::string_view> parts;
  const std::string_view whole = absolute;
  for (std::size_t at = 0; at < whole.size();) {
    const std::size_t slash = std::min(whole.find('/', at), whole.size());
    const std::string_view part = whole.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to drop and stays there: "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string resolved;
  for (std::string_view part : parts) (resolved += '/') += part;
  if (resolved.empty()) return "/";
  if (resolved == WebGameFolder) return "";
  // The slash test keeps a sibling such as "/stakblok2/a" absolute, though it begins with the
  // folder's name.
  if (resolved.size() > WebGameFolder.size() && resolved.compare(0, WebGameFolder.size(), WebGameFolder) == 0 &&
      resolved[WebGameFolder.size()] == '/')
    return resolved.substr(WebGameFolder.size() + 1);
  return resolved;
}
