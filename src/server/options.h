// The score server's command line.
#pragma once

#include <cstdint>
#include <string>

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
  bool worker = false;      // --worker: only queued games verified, no HTTP
  int verifiers = -1;       // games verified at once; -1: one a core
};

enum class ServerOutcome { Run, Help, Error };

ServerOutcome ParseServerOptions(int argc, const char* const* argv, ServerOptions& options, std::string& error);
std::string ServerUsage();
