// The date and time that name what the game saves (a recording's file
// name), in the machine's local time: every backend's DateAndTime.
#pragma once

#include <string>

// "YYYYMMDD-HHMMSS" of a day (seconds since the epoch, at any moment of
// it) and a time of day in seconds since its local midnight.
std::string PosixDateAndTime(long long dayEpochSeconds, long double secondsSinceMidnight);
