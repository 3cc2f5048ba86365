// The score server's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;     // 0: any free port (said on standard error)
  std::string data;    // empty: found as the game finds its own
  std::string db = "world.db";
  std::string readDb;  // where the tables are read (a replica); empty: db
  std::string game;    // empty: the stakblok beside this program
  std::string web;     // the built web game, served at /play/; empty: none
  std::int64_t remove = 0;  // --remove GAME: that game taken out, then exit
  bool rebuild = false;     // --rebuild: the tables made again, then exit
  // --requeue GAME|parked: that game (0: every parked one) queued again
  // with no attempts, then exit; -1: not asked.
  std::int64_t requeue = -1;
  bool worker = false;      // --worker: only queued games verified, no HTTP
  int verifiers = -1;       // games verified at once; -1: one a core
  int stopSeconds = 10;     // SIGTERM: how long the games being verified may run on

  // HTTP: the threads, and what one connection or client may hold.
  int ioThreads = 0;        // threads answering the sockets; 0: min(8, cores)
  int dbThreads = 16;       // requests that touch the database served at once
  int maxConnections = 20000;
  int maxClientConnections = 256;  // from one address
  int headerSeconds = 10;   // a request's headers arrive within this
  int idleSeconds = 5;      // a kept-alive connection with nothing to say
  int minBodyRate = 1024;   // bytes a second a body keeps up, after headerSeconds
  int maxHeaders = 64;
  int maxHeaderBytes = 8192;
  // Fronts whose X-Forwarded-For is believed (its rightmost address).
  std::vector<std::string> trustedProxies;

  // What one address may ask for, and what the queue may hold.
  int challengesPerMinute = 30;
  int gamesPerMinute = 6;
  int clientVerifiers = -1;  // games of one address verified at once; -1: half of verifiers, at least 1
  std::uint64_t queueBytes = 256ull << 20;  // recordings waiting to be verified, in all
};

enum class ServerOutcome { Run, Help, Error };

ServerOutcome ParseServerOptions(int argc, const char* const* argv, ServerOptions& options, std::string& error);
std::string ServerUsage();
