/*
 * Picks the database behind a store and holds the logic both kinds share. The same two tests of
 * the text, URL or keywords, steer opening, checking and labelling, so all three agree on what a
 * string names. The rest hashes recordings and decides whether a failed verification waits for
 * another try or is parked.
 */
#include "server/store.h"

#include <cctype>

#include "server/postgres_store.h"
#include "server/sqlite_store.h"

std::string RecordingHash(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast a signed char above 0x7f would be sign-extended and change the hash's upper
    // bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static const char Digits[] = "0123456789abcdef";
  std::string hex(16, '0');
  // Filled from the last digit back, so a small hash keeps its leading zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = Digits[hash & 15];
  return hex;
}

std::int64_t RetryDelaySeconds(int attempts) {
  static constexpr std::int64_t Delays[] = {5, 30, 120, 600};
  constexpr int Last = static_cast<int>(sizeof Delays / sizeof Delays[0]) - 1;
  return Delays[attempts < 1 ? 0 : attempts > Last ? Last : attempts - 1];
}

bool QueuedJob::Retry(const std::string& why, std::int64_t now) {
  const int tried = attempts + 1;
  const std::string reason = why.substr(0, MaxRetryReasonBytes);
  // With four failures behind it, this one is the fifth and the game is parked; with three, it
  // waits 600 s.
  if (tried >= MaxQueueAttempts) return GiveBack(tried, 0, GameStatus::Parked, reason);
  return GiveBack(tried, now + RetryDelaySeconds(tried), GameStatus::Queued, reason);
}

bool IsPostgresUrl(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

bool IsPostgresKeywords(const std::string& where) {
  // A keyword, then "=": a path with "=" further on ("./a=b.db") is still
  // a path.
  std::size_t at = where.find_first_not_of(" \t");
  const std::size_t word = at;
  while (at < where.size() && (std::isalpha(static_cast<unsigned char>(where[at])) || where[at] == '_')) ++at;
  // No keyword at all, as in an empty string or "/a.db".
  if (at == word || at == std::string::npos) return false;
  at = where.find_first_not_of(" \t", at);
  return at != std::string::npos && where[at] == '=';
}

bool IsPostgres(const std::string& where) { return IsPostgresUrl(where) || IsPostgresKeywords(where); }

std::string StoreLabel(const std::string& where) {
  if (IsPostgresKeywords(where)) return PostgresKeywordsLabel(where);
  if (!IsPostgresUrl(where)) return where;
  // The user part ends at the last "@" before the host's end.
  const std::size_t start = where.find("://") + 3;
  const std::size_t hostEnd = where.find_first_of("/?#", start);
  const std::size_t at = where.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  const std::size_t host = at == std::string::npos || at < start ? start : at + 1;
  // Nor the parameters: whatever they hold stays off the screen and the
  // logs.
  return where.substr(0, start) + where.substr(host, where.find_first_of("?#", host) - host);
}

std::unique_ptr<Store> OpenStore(const std::string& where, std::string& why, const StoreSettings& settings) {
  if (IsPostgres(where)) return OpenPostgresStore(where, why, settings);
  return OpenSqliteStore(where, why, settings);
}

bool StoreWhereAllowed(const std::string& where, std::string& why) {
  // A file path passes unexamined; a refused connection string is named in the reason by its
  // label.
  if (!IsPostgres(where) || PostgresWhereAllowed(where, why)) return true;
  why = StoreLabel(where) + ": " + why;
  return false;
}
