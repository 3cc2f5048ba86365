/*
 * Finds the given day's local midnight, adds the whole seconds to it and formats the sum as local
 * time.
 */
#include "platform/date_stamp.h"

#include <cmath>
#include <ctime>

std::string PosixDateAndTime(long long dayEpochSeconds, long double secondsSinceMidnight) {
  const std::time_t day = static_cast<std::time_t>(dayEpochSeconds);
  std::tm local = {};
  localtime_r(&day, &local);
  // The time of day may run past midnight (the game's clock counts on).
  long long seconds = static_cast<long long>(std::floor(secondsSinceMidnight));
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Makes mktime work out whether summer time holds at midnight, which may differ from the moment
  // passed in.
  local.tm_isdst = -1;
  std::time_t midnight = std::mktime(&local);
  // After a 24-hour day, 86460 gives 00:01:00 on the next date; a negative time counts as
  // midnight.
  const std::time_t at = midnight + static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
  localtime_r(&at, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}
