/*
 * Formats Unix seconds as UTC text.
 */
#include "server/rfc3339.h"

#include <ctime>

std::string Rfc3339(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Unlike gmtime, shares no static buffer between threads.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}
