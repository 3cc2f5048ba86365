// The HTTP API and the tables page: thin handlers over the store and the
// verification.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/replay_file.h"

#include "server/store.h"
#include "server/verification.h"

struct HttpRoutes;
class RateLimits;
class ReplicaReads;
class TableAnswers;
class TokensInVerification;
class Verifiers;
class WebFiles;

struct Service {
  Store* store = nullptr;
  // Where the tables are read (a replica, the primary meanwhile); nullptr:
  // store.
  ReplicaReads* replica = nullptr;
  Verifiers* verifiers = nullptr;
  // The tables' answers as last made; nullptr: each made afresh.
  TableAnswers* answers = nullptr;
  VerifySetup verify;
  std::string webDir;  // the built web game served at /play/; empty: none
  const WebFiles* webFiles = nullptr;  // its files as read at the start; nullptr: each read when asked
  // What one client address may ask for in a minute; nullptr: no bound.
  RateLimits* challengeLimits = nullptr;
  RateLimits* gameLimits = nullptr;
  // The tokens whose games this server is verifying now; nullptr: none kept.
  TokensInVerification* verifying = nullptr;
  // Seconds since 1970 (UTC): when challenges expire and games are entered.
  std::function<std::int64_t()> now;
};

// The largest file of one game: the game's block at its most and the
// file's own header and framing.
constexpr std::size_t MaxRecordingBytes = ReplayHeaderBytes + ReplayFramingBytes + ReplayMaxGameBytes;
constexpr std::int64_t ChallengeSeconds = 24 * 60 * 60;
constexpr int DefaultTableRows = 10, MaxTableRows = 100;
// The parked games /queue lists at most, the oldest first.
constexpr int MaxParkedShown = 100;
// The answers TableAnswers keeps: one per structure (0 to 6) and limit,
// and the page.
constexpr int TableAnswerKeys = 7 * MaxTableRows + 1;
// How long a table's answer is kept at most: games entered by other
// servers or workers on the same database (or changed by --rebuild and
// --remove) show within it, this server's own at once.
constexpr auto TablesFresh = std::chrono::milliseconds(100);

// Every route of the server, for HttpServer: what needs no database
// answered on the I/O thread, the rest on the pool.
HttpRoutes MakeRoutes(Service& service);

// A request's body may be a recording and a little more, refused with the
// recording's own reason; beyond that it is refused unread.
constexpr std::size_t MaxBodyBytes = MaxRecordingBytes + 4096;
