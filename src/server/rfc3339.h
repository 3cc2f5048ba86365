// The server's times as its answers and its log give them.
#pragma once

#include <cstdint>
#include <string>

// RFC 3339 in UTC: 2026-12-24T13:05:00Z.
std::string Rfc3339(std::int64_t seconds);
