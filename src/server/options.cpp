/*
 * Turns the command line into a ServerOptions, or says in one line why it cannot. A single pass
 * over argv splits each argument into a name and a value, checks the value by the rules of that
 * option and stores it; the first fault ends the pass. Which options may go together is judged
 * only after the pass, so their order on the line does not matter there.
 */
#include "server/options.h"

#include <string_view>

namespace {

// Splits at the last colon, so that those inside an IPv6 address stay in the host: [::1]:8080
// gives host ::1 and port 8080. Nothing is written to options until the whole text has passed.
bool ParseListen(std::string_view text, ServerOptions& options) {
  const std::size_t colon = text.rfind(':');
  // With five digits at most, port peaks at 99999 and cannot overflow before it is held against
  // 65535.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon - 1 > 5)
    return false;
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return false;
  std::string_view host = text.substr(0, colon);
  // An IPv6 address goes in brackets, as in a URL.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  options.host = std::string(host);
  options.port = port;
  return true;
}

}  // namespace

std::string ServerUsage() {
  return "Usage: stakblok-server [OPTION]...\n"
         "The StakBlok world tables: every game submitted is played again before its total is entered.\n\n"
         "  --listen ADDR:PORT  where to answer (default 127.0.0.1:8080; port 0: any free one)\n"
         "  --data DIR          the official data files (default: found as the game finds them)\n"
         "  --db FILE|URL       the SQLite database (default world.db in the current folder), or a\n"
         "                      PostgreSQL one, postgresql://USER@HOST:PORT/DB (its password in\n"
         "                      PGPASSFILE, ~/.pgpass or PGPASSWORD, never in the URL)\n"
         "  --read-db FILE|URL  read the tables from this database instead (a streaming replica)\n"
         "  --verifiers N       verify up to N games at once (default: one a core); the rest are\n"
         "                      queued; 0: verify none here, only queue them for workers\n"
         "  --worker            verify the queued games, answering no HTTP, until SIGTERM or SIGINT\n"
         "  --game PROGRAM      the game that verifies (default: stakblok beside this program)\n"
         "  --web DIR           serve the built web game (make web's build-web) at /play/\n"
         "  --remove GAME       take game number GAME out of the tables, its recording too, and exit\n"
         "  --rebuild           play every stored recording again with the current game and data,\n"
         "                      make the tables again from what the replays give, and exit\n"
         "  --help              show this help and exit\n";
}

ServerOutcome ParseServerOptions(int argc, const char* const* argv, ServerOptions& options, std::string& error) {
  // Whatever the caller had in options is dropped. After Error or Help, what was read so far stays
  // in it.
  options = ServerOptions{};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") return ServerOutcome::Help;
    if (arg == "--rebuild" || arg == "--worker") {
      (arg == "--rebuild" ? options.rebuild : options.worker) = true;
      continue;
    }
    std::string_view name = arg, value;
    // The first = splits, so a value may hold others: --data=a=b gives the value a=b. A flag with
    // a value, such as --worker=1, matches no branch below and ends as an unknown option.
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (name == "--listen" || name == "--data" || name == "--db" || name == "--game" || name == "--remove" ||
               name == "--web" || name == "--read-db" || name == "--verifiers") {
      // The next argument is the value even when it begins with dashes.
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return ServerOutcome::Error;
      }
      value = argv[++i];
    }
    if (name == "--listen") {
      if (!ParseListen(value, options)) {
        error = "--listen needs ADDR:PORT";
        return ServerOutcome::Error;
      }
    } else if (name == "--verifiers") {
      int n = 0;
      // Four digits keep n within 9999. Once a character fails, ok stays false and n grows no
      // more.
      bool ok = !value.empty() && value.size() <= 4;
      for (char c : value) {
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
      // Eighteen digits always fit in an int64, so the sum cannot overflow.
      bool ok = !value.empty() && value.size() <= 18;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        if (ok) id = id * 10 + (c - '0');
      }
      // 0 is refused because options.remove uses it for no removal asked.
      if (!ok || id == 0) {
        error = "--remove needs a game's number";
        return ServerOutcome::Error;
      }
      options.remove = id;
    } else if (name == "--data" || name == "--db" || name == "--game" || name == "--web" || name == "--read-db") {
      // Reached by --db= or an empty argument. In options.data, for one, an empty string already
      // means that the option was not given.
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
      error = "unknown option " + std::string(arg);
      return ServerOutcome::Error;
    }
  }
  // Each term is 0 or 1, so --rebuild with --worker gives 2 and is refused.
  if ((options.remove != 0) + options.rebuild + options.worker > 1) {
    error = "--remove, --rebuild and --worker go one at a time";
    return ServerOutcome::Error;
  }
  // Only an explicit 0 clashes; the default of -1 passes, as one verifier a core.
  if (options.verifiers == 0 && options.worker) {
    error = "a --worker with no verifiers would do nothing";
    return ServerOutcome::Error;
  }
  return ServerOutcome::Run;
}
