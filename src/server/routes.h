// The HTTP API and the tables page: thin handlers over the store and the
// verification.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/store.h"
#include "server/verification.h"

namespace httplib {
class Server;
}

struct Service {
  Store* store = nullptr;
  VerifySetup verify;
  // Seconds since 1970 (UTC): when challenges expire and games are entered.
  std::function<std::int64_t()> now;
};

constexpr std::size_t MaxRecordingBytes = 1u << 20;
constexpr std::int64_t ChallengeSeconds = 24 * 60 * 60;
constexpr int DefaultTableRows = 10, MaxTableRows = 100;

// Whether `name` may stand in a table: 1 to 24 of the characters the
// game's own name entry takes (ASCII 32 to 126), not blanks alone.
bool AcceptableName(const std::string& name);

void AddRoutes(httplib::Server& server, Service& service);
