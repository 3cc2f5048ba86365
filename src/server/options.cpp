/*
 * Turns the server's arguments into a filled ServerOptions, or into a message saying which one was
 * refused, and supplies the help text. ParseServerOptions walks the arguments once, cuts each into
 * a name and a value, and hands the value to the branch for that name. Plain bounded numbers go
 * through one table of names, bounds and setters, so such an option needs a row there rather than
 * a branch. Options with a special zero, a word or an address have branches of their own. Rules
 * that span several options are checked after the walk, when their order no longer matters.
 */
#include "server/options.h"

#include <arpa/inet.h>

#include <functional>
#include <string_view>

namespace {

// The options that take a whole number, each with its bounds: a value out
// of them is refused, never clamped, so an operator sees the mistake.
struct NumberOption {
  // Compared whole, dashes included.
  const char* name;
  // Both bounds are themselves accepted.
  std::uint64_t least, most;
  const char* what;  // the error's words: "--NAME needs WHAT, LEAST to MOST"
  // The setters that narrow to int rely on their row's upper bound: the largest is 1000000000,
  // which a 32-bit int holds. The queue's bytes may reach 2^40, so that setter keeps all 64 bits.
  std::function<void(ServerOptions&, std::uint64_t)> set;
};

const std::vector<NumberOption>& NumberOptions() {
  // Built on the first call and kept until the program ends. FindNumberOption hands out pointers
  // into it, so it must stay static and unchanged.
  static const std::vector<NumberOption> table = {
      {"--io-threads", 1, 256, "a number of threads", [](ServerOptions& o, std::uint64_t n) { o.ioThreads = int(n); }},
      {"--db-threads", 1, 1024, "a number of threads", [](ServerOptions& o, std::uint64_t n) { o.dbThreads = int(n); }},
      {"--max-connections", 1, 1000000, "a number of connections",
       [](ServerOptions& o, std::uint64_t n) { o.maxConnections = int(n); }},
      {"--max-client-connections", 1, 1000000, "a number of connections",
       [](ServerOptions& o, std::uint64_t n) { o.maxClientConnections = int(n); }},
      {"--header-seconds", 1, 3600, "seconds", [](ServerOptions& o, std::uint64_t n) { o.headerSeconds = int(n); }},
      {"--idle-seconds", 1, 3600, "seconds", [](ServerOptions& o, std::uint64_t n) { o.idleSeconds = int(n); }},
      {"--min-body-rate", 1, 1000000000, "bytes a second",
       [](ServerOptions& o, std::uint64_t n) { o.minBodyRate = int(n); }},
      {"--max-headers", 1, 10000, "a number of headers", [](ServerOptions& o, std::uint64_t n) { o.maxHeaders = int(n); }},
      {"--max-header-bytes", 256, 1 << 20, "a number of bytes",
       [](ServerOptions& o, std::uint64_t n) { o.maxHeaderBytes = int(n); }},
      {"--challenges-per-minute", 1, 1000000, "a number of challenges",
       [](ServerOptions& o, std::uint64_t n) { o.challengesPerMinute = int(n); }},
      {"--games-per-minute", 1, 1000000, "a number of games",
       [](ServerOptions& o, std::uint64_t n) { o.gamesPerMinute = int(n); }},
      {"--client-verifiers", 1, 9999, "a number of games",
       [](ServerOptions& o, std::uint64_t n) { o.clientVerifiers = int(n); }},
      {"--queue-bytes", 1 << 20, 1ull << 40, "a number of bytes",
       [](ServerOptions& o, std::uint64_t n) { o.queueBytes = n; }},
      {"--stop-seconds", 0, 3600, "seconds", [](ServerOptions& o, std::uint64_t n) { o.stopSeconds = int(n); }},
  };
  return table;
}

// Null means the name is not in the table, not that it is unknown: --verifiers and others have
// their own branches. The parser asks twice, first whether the name takes a value, then for its
// bounds and setter.
const NumberOption* FindNumberOption(std::string_view name) {
  for (const NumberOption& option : NumberOptions())
    if (name == option.name) return &option;
  return nullptr;
}

// Digits alone, at most 13 of them (more than any bound above).
bool ParseNumber(std::string_view text, std::uint64_t& n) {
  // The length is checked before any arithmetic, so the sum cannot overflow. Leading zeros count
  // towards it: fourteen characters are refused even when they spell 16.
  if (text.empty() || text.size() > 13) return false;
  // Written even when the text is refused later, as "12x" leaves 12 behind, so a caller may use n
  // only after true.
  n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // "250" goes 2, 25, 250.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Digits alone, at most 18 of them: any game's number.
bool ParseWholeNumber(std::string_view text, std::uint64_t& n) {
  // Eighteen nines are still below the largest signed 64-bit number, so a caller may cast the
  // result to std::int64_t without it turning negative.
  if (text.empty() || text.size() > 18) return false;
  n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool IsAddress(const std::string& text) {
  unsigned char bytes[16];
  // inet_pton gives 0 for malformed text and -1 for an unknown family, so the result is compared
  // with 1 rather than taken as true or false.
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool ParseListen(std::string_view text, ServerOptions& options) {
  // The last colon, since an IPv6 address has colons of its own: "[::1]:8080" splits into "[::1]"
  // and "8080", and the host is kept as "::1".
  const std::size_t colon = text.rfind(':');
  // Refuses a missing colon, an empty host (":8080"), an empty port and a port of more than five
  // characters. That last limit keeps the sum below at 99999 or less.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon - 1 > 5)
    return false;
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  // Five digits can still be too many: 70000 gets this far.
  if (port > 65535) return false;
  std::string_view host = text.substr(0, colon);
  // An IPv6 address goes in brackets, as in a URL.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Written only once the whole text has passed, so a refused value leaves host and port as they
  // were.
  options.host = std::string(host);
  options.port = port;
  return true;
}

}  // namespace

// The defaults and limits quoted here are plain text, not taken from ServerOptions or the table: a
// change there must be made here too.
std::string ServerUsage() {
  return "Usage: stakblok-server [OPTION]...\n"
         "The StakBlok world tables: every game submitted is played again before its total is entered.\n\n"
         "  --listen ADDR:PORT  where to answer (default 127.0.0.1:8080; port 0: any free one)\n"
         "  --data DIR          the official data files (default: found as the game finds them)\n"
         "  --db FILE|URL       the SQLite database (default world.db in the current folder), or a\n"
         "                      PostgreSQL one, postgresql://USER@HOST:PORT/DB or libpq's\n"
         "                      'host=HOST dbname=DB ...' (its password in PGPASSFILE, ~/.pgpass\n"
         "                      or PGPASSWORD, never in the URL)\n"
         "  --read-db FILE|URL  read the tables from this database instead (a streaming replica);\n"
         "                      while it cannot be reached or lacks the schema they are read from\n"
         "                      --db, and it is looked at again every 2 s; read from a replica,\n"
         "                      /api/tables/... says \"asOf\" (how new they are at least) and the\n"
         "                      page says \"As of\" when that is more than 5 s ago. A game's page\n"
         "                      and recording are read from --db (from the replica while --db\n"
         "                      does not answer)\n"
         "  --verifiers N       verify up to N games at once (default: one a core); the rest are\n"
         "                      queued; 0: verify none here, only queue them for workers\n"
         "  --worker            verify the queued games, answering no HTTP, until SIGTERM or SIGINT\n"
         "  --stop-seconds S    on SIGTERM or SIGINT, take no more queued games or connections and\n"
         "                      let the games being verified run on for up to S seconds (default\n"
         "                      10), then stop them: they stay queued for the next server; it ends\n"
         "                      within S + 1 seconds\n"
         "  --game PROGRAM      the game that verifies (default: stakblok beside this program)\n"
         "  --web DIR           serve the built web game (make web's build-web) at /play/\n"
         "  --io-threads N      answer the sockets on N threads (default: 8, or one a core if fewer)\n"
         "  --db-threads N      serve up to N requests that read or write the database at once\n"
         "                      (default 16); more wait in a bounded queue, then get 503\n"
         "  --max-connections N  keep at most N connections open in all (default 20000)\n"
         "  --max-client-connections N  at most N open connections from one address (default 256)\n"
         "  --header-seconds S  a request's headers must arrive within S seconds (default 10)\n"
         "  --idle-seconds S    close a connection idle for S seconds between requests (default 5)\n"
         "  --min-body-rate BYTES  a request's body must keep up BYTES a second once the header\n"
         "                      deadline has passed (default 1024)\n"
         "  --max-headers N     refuse a request with more than N headers (default 64)\n"
         "  --max-header-bytes N  refuse a request whose headers pass N bytes (default 8192)\n"
         "  --trusted-proxy ADDR  believe X-Forwarded-For from this front (repeatable; default none)\n"
         "  --challenges-per-minute N  challenges one address may take a minute (default 30)\n"
         "  --games-per-minute N  games one address may send a minute (default 6)\n"
         "  --client-verifiers N  games of one address verified at once (default: half of\n"
         "                      --verifiers, at least 1)\n"
         "  --queue-bytes N     recordings waiting to be verified hold at most N bytes in all\n"
         "                      (default 268435456)\n"
         "  --remove GAME       take game number GAME out of the tables, its recording too, and exit\n"
         "  --rebuild           play every stored recording again with the current game and data,\n"
         "                      --verifiers at once, make the tables again from what the replays\n"
         "                      give, and exit\n"
         "  --requeue GAME|parked  queue game number GAME, or every parked game, again for the\n"
         "                      verifiers, its failed attempts forgotten, and exit\n"
         "  --help              show this help and exit\n";
}

ServerOutcome ParseServerOptions(int argc, const char* const* argv, ServerOptions& options, std::string& error) {
  // Nothing from an earlier call survives. On Help or Error the options hold whatever was read up
  // to then, so they are for use only after Run.
  options = ServerOptions{};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Ends the walk at once: later arguments are not looked at, while a mistake before it is
    // reported instead.
    if (arg == "--help") return ServerOutcome::Help;
    if (arg == "--rebuild" || arg == "--worker") {
      (arg == "--rebuild" ? options.rebuild : options.worker) = true;
      continue;
    }
    std::string_view name = arg, value;
    // Cut at the first '=', so a value may hold more of them: "--db=host=a dbname=b" gives "--db"
    // and "host=a dbname=b".
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (name == "--listen" || name == "--data" || name == "--db" || name == "--game" || name == "--remove" ||
               name == "--requeue" ||
               name == "--web" || name == "--read-db" || name == "--verifiers" || name == "--trusted-proxy" ||
               FindNumberOption(name)) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return ServerOutcome::Error;
      }
      // The next argument is taken whatever it looks like: "--data --worker" names a folder called
      // "--worker".
      value = argv[++i];
    }
    if (const NumberOption* number = FindNumberOption(name)) {
      std::uint64_t n = 0;
      // Parsed first, so n is compared only when it is a number. "--max-header-bytes 100" is below
      // 256 and gives "--max-header-bytes needs a number of bytes, 256 to 1048576".
      if (!ParseNumber(value, n) || n < number->least || n > number->most) {
        error = std::string(name) + " needs " + number->what + ", " + std::to_string(number->least) + " to " +
                std::to_string(number->most);
        return ServerOutcome::Error;
      }
      number->set(options, n);
    } else if (name == "--trusted-proxy") {
      if (!IsAddress(std::string(value))) {
        error = "--trusted-proxy needs an IP address";
        return ServerOutcome::Error;
      }
      // Each use adds one more; for the other options with a value, the last use wins.
      options.trustedProxies.emplace_back(value);
    } else if (name == "--listen") {
      if (!ParseListen(value, options)) {
        error = "--listen needs ADDR:PORT";
        return ServerOutcome::Error;
      }
    } else if (name == "--verifiers") {
      int n = 0;
      // Zero is allowed here and differs from the default -1, which cannot be typed because a sign
      // is refused.
      bool ok = !value.empty() && value.size() <= 4;
      for (char c : value) {
        // Once false, ok stays false and the sum stops growing, so an overlong value cannot
        // overflow n.
        ok = ok && c >= '0' && c <= '9';
        if (ok) n = n * 10 + (c - '0');
      }
      if (!ok) {
        error = "--verifiers needs a number of games, 0 to 9999";
        return ServerOutcome::Error;
      }
      options.verifiers = n;
    } else if (name == "--remove") {
      std::int64_t id = 0;
      bool ok = !value.empty() && value.size() <= 18;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        if (ok) id = id * 10 + (c - '0');
      }
      // Zero is what the field holds when no removal was asked for, so accepting it would silently
      // start the server.
      if (!ok || id == 0) {
        error = "--remove needs a game's number";
        return ServerOutcome::Error;
      }
      options.remove = id;
    } else if (name == "--requeue") {
      std::uint64_t id = 0;
      if (value == "parked") {
        // Zero stands for every parked game. It is reached by the word alone: a typed 0 is refused
        // below, so a slip cannot requeue them all.
        options.requeue = 0;
      } else if (value.size() <= 18 && ParseWholeNumber(value, id) && id != 0) {
        options.requeue = static_cast<std::int64_t>(id);
      } else {
        error = "--requeue needs a game's number or parked";
        return ServerOutcome::Error;
      }
    } else if (name == "--data" || name == "--db" || name == "--game" || name == "--web" || name == "--read-db") {
      // For most of these an empty string means "not given", so "--web=" would otherwise pass
      // unnoticed.
      if (value.empty()) {
        error = std::string(name) + " needs a value";
        return ServerOutcome::Error;
      }
      (name == "--data"   ? options.data
       : name == "--db"   ? options.db
       : name == "--game" ? options.game
       : name == "--web"  ? options.web
                          : options.readDb) = std::string(value);
    } else {
      // The argument is shown whole, with any "=value". Stray words end here too, as does
      // "--worker=1", since the flags are matched without a value.
      error = "unknown option " + std::string(arg);
      return ServerOutcome::Error;
    }
  }
  // Each term counts as 0 or 1: "--worker --rebuild" makes 2 and is refused. The unset requeue is
  // -1, so 0 counts as asked.
  if ((options.remove != 0) + options.rebuild + options.worker + (options.requeue >= 0) > 1) {
    error = "--remove, --rebuild, --requeue and --worker go one at a time";
    return ServerOutcome::Error;
  }
  // Without --worker, zero verifiers is a valid server that only queues games.
  if (options.verifiers == 0 && options.worker) {
    error = "a --worker with no verifiers would do nothing";
    return ServerOutcome::Error;
  }
  // Also the outcome for --remove, --rebuild and --requeue: the caller tells them apart by the
  // fields.
  return ServerOutcome::Run;
}
