#include "platform/world_link.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/backend.h"
#include "shared/structure_names.h"

WorldLink* World() { return CurrentBackend().World(); }

bool WorldAnswerSettles(const WorldAnswer& answer) {
  // A queued game's verdict is still to come, and so is one being judged.
  return answer.kind == WorldAnswer::Kind::Entered || answer.kind == WorldAnswer::Kind::Refused;
}

namespace {

// The most of a reason kept: the server's own are a few words, and a line
// longer than this on the console or the page is no answer but a flood.
constexpr std::size_t ReasonMostBytes = 200;

// Cut where a character begins, so that no UTF-8 sequence is left half.
std::string ShortReason(const std::string& said) {
  if (said.size() <= ReasonMostBytes) return said;
  std::size_t end = ReasonMostBytes;
  while (end > 0 && (static_cast<unsigned char>(said[end]) & 0xC0) == 0x80) --end;
  return said.substr(0, end);
}

// The number as the answer keeps it: 0, as if unsaid, beyond its type.
template <typename T>
T Kept(const std::optional<std::int64_t>& number) {
  return number && *number >= std::numeric_limits<T>::min() && *number <= std::numeric_limits<T>::max()
             ? static_cast<T>(*number)
             : T{};
}

}  // namespace

WorldAnswer WorldAnswerOf(int httpStatus, const WorldReply& reply) {
  WorldAnswer answer;
  const bool ours = reply.ours;
  answer.game = Kept<std::int64_t>(reply.game);
  if (ours && httpStatus == 201 && reply.status == "entered") {
    answer.kind = WorldAnswer::Kind::Entered;
    answer.total = Kept<std::int32_t>(reply.total);
    answer.rank = Kept<int>(reply.rank);
    // Said only where it is one of the game's structures.
    const int structure = Kept<int>(reply.structure);
    answer.structure = structure >= 1 && structure <= StructureCount ? structure : 0;
    answer.allRank = std::max(Kept<int>(reply.allRank), 0);
    return answer;
  }
  if (ours && httpStatus == 202 && reply.status == "judging") {
    answer.kind = WorldAnswer::Kind::Judging;
    return answer;
  }
  // Queued, or held back on the server for any other reason of its own:
  // taken, its verdict still to come.
  if (ours && httpStatus == 202 && answer.game > 0) {
    answer.kind = WorldAnswer::Kind::Queued;
    return answer;
  }
  answer.reason = ShortReason(!reply.reason.empty() ? reply.reason : reply.error);
  // The game, its token or its name, which will never do, said by the
  // server itself. A 404 never is: the server always has the route, a
  // proxy in the way does not.
  const bool refusal = httpStatus == 400 || httpStatus == 403 || httpStatus == 409 || httpStatus == 413 ||
                       httpStatus == 415 || httpStatus == 422;
  if (ours && refusal && !answer.reason.empty()) {
    answer.kind = WorldAnswer::Kind::Refused;
    return answer;
  }
  // The server's own trouble, or a proxy's: another time.
  if (!ours || answer.reason.empty()) answer.reason = "the world server answered " + std::to_string(httpStatus);
  answer.game = 0;
  return answer;
}

std::optional<std::int64_t> WorldReplyNumber(double value) {
  // 2^53 - 1: past it a double no longer tells neighbouring whole numbers
  // apart.
  constexpr double Exact = 9007199254740991.0;
  if (!(value >= -Exact && value <= Exact) || std::trunc(value) != value) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

WorldAnswer WorldAnswerWithout(WorldSilence silence) {
  WorldAnswer answer;
  switch (silence) {
    case WorldSilence::WaitRanOut:
      answer.kind = WorldAnswer::Kind::Judging;
      break;
    case WorldSilence::Closed:
      answer.reason = "the world server closed the connection without an answer";
      break;
    case WorldSilence::Unreachable:
      answer.reason = "the world server cannot be reached";
      break;
  }
  return answer;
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
  // The length cap keeps n from overflowing, and a sign is refused like any other non-digit, so -1
  // can only mean failure.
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
  // January and February count with the year before, which puts a leap day at the end of its year.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

bool ParseWorldServer(std::string_view url, WorldServer& server, std::string& why) {
  // Fields are filled in as they are read, so after a false return the server may be partly set
  // and must not be used.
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
  // substr throws when it starts past the end, so an address that ends with its host is handled
  // apart.
  std::string_view host = rest.substr(0, hostEnd), after = hostEnd == std::string_view::npos ? "" : rest.substr(hostEnd);
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    // The shortest address allowed inside has two characters: "[::]" has its bracket at 3.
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
    // The colon is skipped, hence slash - 1: in ":8080/x" the slash is at 5 and four digits are
    // taken. An empty port gives -1 and is refused below.
    const long port = Digits(after.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1), 5);
    if (port < 1 || port > 65535) {
      why = "--server: a port is 1 to 65535";
      return false;
    }
    server.port = static_cast<int>(port);
    after = slash == std::string_view::npos ? "" : after.substr(slash);
  }
  // Only text straight after a "]" can fail here, as in "[::1]x"; a host name ends at a colon or
  // slash by itself.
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
  // A colon in the host can only come from an IPv6 address, since host names refuse it; the
  // brackets dropped in parsing are put back.
  url += server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  if (server.port != (server.https ? 443 : 80)) url += ":" + std::to_string(server.port);
  return url + server.prefix;
}

bool Rfc3339Seconds(std::string_view text, std::int64_t& seconds) {
  // YYYY-MM-DDTHH:MM:SS, a fraction, then Z or an offset +HH:MM.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return false;
  const long year = Digits(text.substr(0, 4), 4), month = Digits(text.substr(5, 2), 2), day = Digits(text.substr(8, 2), 2);
  const long hour = Digits(text.substr(11, 2), 2), minute = Digits(text.substr(14, 2), 2),
             second = Digits(text.substr(17, 2), 2);
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return false;
  std::string_view zone = text.substr(19);
  if (!zone.empty() && zone[0] == '.') {
    std::size_t n = 1;
    while (n < zone.size() && IsDigit(zone[n])) ++n;
    // A point needs at least one digit after it; the fraction is then dropped, not rounded.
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
  // Local time minus its offset is UTC: 12:00:00+02:00 has offset 7200 and becomes 10:00:00Z.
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
    // Uppercase hex digits are refused here.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    // The first digit ends up highest, and 16 digits of 4 bits fill the 64 exactly:
    // "00000000000000ff" gives 255.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  // Set only after every check has passed, so a refused answer leaves the caller's challenge as it
  // was.
  challenge = WorldChallenge{token, value, expires};
  return true;
}
