#include "platform/world_link.h"

#include <ctime>

#include "platform/backend.h"

WorldLink* World() { return CurrentBackend().World(); }

bool WorldAnswerSettles(const WorldAnswer& answer) {
  // A queued game's verdict is still to come, and so is one being judged.
  return answer.kind == WorldAnswer::Kind::Entered || answer.kind == WorldAnswer::Kind::Refused;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A path's characters that need no quoting in a request line: what a
// proxy's sub-path is spelt with, and %XX escapes.
bool IsPathCharacter(char c) {
  return IsLetter(c) || IsDigit(c) || std::string_view("-._~/%!$&'()*+,;=:@").find(c) != std::string_view::npos;
}

// A number of `digits` digits at most at text[0..], or -1.
long Digits(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return -1;
  long n = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

bool ParseWorldServer(std::string_view url, WorldServer& server, std::string& why) {
  server = WorldServer{};
  std::string_view rest;
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
    server.port = 80;
  } else if (url.substr(0, 8) == "https://") {
    rest = url.substr(8);
    server.https = true;
    server.port = 443;
  } else {
    why = "--server needs an http:// or https:// address";
    return false;
  }
  const std::size_t hostEnd = rest.find_first_of(":/");
  std::string_view host = rest.substr(0, hostEnd), after = hostEnd == std::string_view::npos ? "" : rest.substr(hostEnd);
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close < 3) {
      why = "--server: an IPv6 address goes between [ and ]";
      return false;
    }
    host = rest.substr(1, close - 1);
    after = rest.substr(close + 1);
    for (char c : host)
      if (!IsHexDigit(c) && c != ':' && c != '.') {
        why = "--server: an IPv6 address goes between [ and ]";
        return false;
      }
  } else {
    if (host.empty() || host.size() > 253) {
      why = "--server: no host in the address";
      return false;
    }
    for (char c : host)
      if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '.') {
        why = "--server: a host is letters, digits, '-' and '.' (no user, query or blank)";
        return false;
      }
  }
  server.host = std::string(host);
  if (!after.empty() && after[0] == ':') {
    const std::size_t slash = after.find('/');
    const long port = Digits(after.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1), 5);
    if (port < 1 || port > 65535) {
      why = "--server: a port is 1 to 65535";
      return false;
    }
    server.port = static_cast<int>(port);
    after = slash == std::string_view::npos ? "" : after.substr(slash);
  }
  if (!after.empty() && after[0] != '/') {
    why = "--server: after the host comes :port or /path";
    return false;
  }
  for (char c : after)
    if (!IsPathCharacter(c)) {
      why = "--server: the path takes no query, fragment or blank";
      return false;
    }
  while (!after.empty() && after.back() == '/') after.remove_suffix(1);
  server.prefix = std::string(after);
  return true;
}

std::string WorldServerUrl(const WorldServer& server) {
  std::string url = server.https ? "https://" : "http://";
  url += server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  if (server.port != (server.https ? 443 : 80)) url += ":" + std::to_string(server.port);
  return url + server.prefix;
}

bool IsWorldName(std::string_view name) {
  if (name.empty() || name.size() > 24) return false;
  bool blank = true;
  for (char c : name) {
    if (c < 32 || c > 126) return false;
    if (c != ' ') blank = false;
  }
  return !blank;
}

bool Rfc3339Seconds(std::string_view text, std::int64_t& seconds) {
  // YYYY-MM-DDTHH:MM:SS, a fraction, then Z or an offset +HH:MM.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return false;
  const long year = Digits(text.substr(0, 4), 4), month = Digits(text.substr(5, 2), 2), day = Digits(text.substr(8, 2), 2);
  const long hour = Digits(text.substr(11, 2), 2), minute = Digits(text.substr(14, 2), 2),
             second = Digits(text.substr(17, 2), 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return false;
  std::string_view zone = text.substr(19);
  if (!zone.empty() && zone[0] == '.') {
    std::size_t n = 1;
    while (n < zone.size() && IsDigit(zone[n])) ++n;
    if (n == 1) return false;
    zone.remove_prefix(n);
  }
  long offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const long h = Digits(zone.substr(1, 2), 2), m = Digits(zone.substr(4, 2), 2);
    if (h < 0 || h > 23 || m < 0 || m > 59) return false;
    offset = (zone[0] == '+' ? 1 : -1) * (h * 3600 + m * 60);
  } else {
    return false;
  }
  seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
            minute * 60 + second - offset;
  return true;
}

bool WorldTokenExpired(std::string_view expires) {
  std::int64_t at = 0;
  return !Rfc3339Seconds(expires, at) || static_cast<std::int64_t>(std::time(nullptr)) >= at;
}

bool WorldChallengeFrom(const std::string& token, std::string_view seed, const std::string& expires,
                        WorldChallenge& challenge) {
  if (token.empty() || token.size() > 256 || seed.size() != 16) return false;
  for (char c : token)
    if (c <= ' ' || c > '~') return false;
  std::int64_t seconds = 0;
  if (!Rfc3339Seconds(expires, seconds)) return false;
  std::uint64_t value = 0;
  for (char c : seed) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  challenge = WorldChallenge{token, value, expires};
  return true;
}
