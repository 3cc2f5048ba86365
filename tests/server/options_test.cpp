/*
 * Checks the server's command line: which arguments are taken, what they set and which are
 * refused, and that the manual page keeps up with the help text. The parsing tests go through one
 * helper that builds the argument list and hands on the outcome, the options and the error text.
 * Within a test one options object serves many calls in a row, so the checks also rely on a call
 * not being judged by what an earlier one was given. Faults and numeric bounds stand in tables
 * walked by loops. The manual page's test parses nothing and compares the help text with a file in
 * the build folder.
 */
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/options.h"
#include "support/headless_run.h"

namespace {

// The list is a copy, so the program's name can go in at index 0 without touching the caller's;
// {"--db", "w.db"} is handed on with a count of 3. It holds bare pointers, so a string built by a
// test must outlive the call.
ServerOutcome Parse(std::vector<const char*> args, ServerOptions& options, std::string& error) {
  args.insert(args.begin(), "stakblok-server");
  return ParseServerOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ServerOptions, DefaultsAndGivenValues) {
  ServerOptions options;
  std::string error;
  ASSERT_EQ(Parse({}, options, error), ServerOutcome::Run);
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 8080);
  EXPECT_EQ(options.db, "world.db");
  EXPECT_EQ(options.data, "");
  // Both spellings, "--name value" and "--name=value", are mixed in one call on purpose.
  ASSERT_EQ(Parse({"--listen", "0.0.0.0:80", "--data=/d", "--db", "w.db", "--game", "/g", "--web", "bw"}, options, error),
            ServerOutcome::Run)
      << error;
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 80);
  EXPECT_EQ(options.data, "/d");
  EXPECT_EQ(options.db, "w.db");
  EXPECT_EQ(options.game, "/g");
  EXPECT_EQ(options.web, "bw");
  // The brackets only part an IPv6 address from its port and are gone from the host; port 0 is
  // accepted here.
  ASSERT_EQ(Parse({"--listen", "[::1]:0"}, options, error), ServerOutcome::Run);
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.remove, 0);
  EXPECT_FALSE(options.rebuild);
  ASSERT_EQ(Parse({"--remove", "42", "--db", "w.db"}, options, error), ServerOutcome::Run) << error;
  EXPECT_EQ(options.remove, 42);
  // The call before gave --remove, and --remove with --rebuild is a fault, so this passes only if
  // the earlier option no longer counts.
  ASSERT_EQ(Parse({"--rebuild"}, options, error), ServerOutcome::Run) << error;
  EXPECT_TRUE(options.rebuild);
  // Not asked for is -1 here, because 0 is taken: it is what "parked" gives below.
  EXPECT_EQ(options.requeue, -1);
  ASSERT_EQ(Parse({"--requeue", "7"}, options, error), ServerOutcome::Run) << error;
  EXPECT_EQ(options.requeue, 7);
  ASSERT_EQ(Parse({"--requeue=parked"}, options, error), ServerOutcome::Run) << error;
  EXPECT_EQ(options.requeue, 0) << "every parked game";
  // Unset is -1, apart from 0, which can be given and is kept as such further down.
  EXPECT_EQ(options.verifiers, -1);
  EXPECT_EQ(options.readDb, "");
  ASSERT_EQ(Parse({"--worker", "--db", "postgresql://h/w", "--read-db=postgres://r/w", "--verifiers", "0"}, options,
                  error),
            ServerOutcome::Error)
      << "a worker that verifies nothing";
  ASSERT_EQ(Parse({"--worker", "--db", "postgresql://h/w", "--read-db=postgres://r/w", "--verifiers", "12"}, options,
                  error),
            ServerOutcome::Run)
      << error;
  EXPECT_TRUE(options.worker);
  EXPECT_EQ(options.verifiers, 12);
  EXPECT_EQ(options.readDb, "postgres://r/w");
  // Zero verifiers is a fault only together with --worker, so the worker of the call before must
  // not carry over.
  ASSERT_EQ(Parse({"--verifiers=0"}, options, error), ServerOutcome::Run) << error;
  EXPECT_EQ(options.verifiers, 0);
  EXPECT_EQ(Parse({"--help"}, options, error), ServerOutcome::Help);
}

TEST(ServerOptions, FaultsAreSaid) {
  ServerOptions options;
  std::string error;
  // Each row is a whole command line with something wrong: a missing or empty value, a bad number,
  // an unknown word or options that exclude each other. 65536 is one above the highest port. The
  // long --requeue number has 19 digits and would still fit a signed 64-bit integer, so it is
  // refused by a tighter bound than the type's. "Parked" shows that the word's case matters.
  const std::vector<std::vector<const char*>> faults = {
      {"--listen", "8080"}, {"--listen", "host:"},    {"--listen", ":80"}, {"--listen", "h:65536"},
      {"--listen", "h:8x"}, {"--listen", "h:123456"}, {"--db"},            {"--db="},
      {"--bogus"},          {"stray"},
      {"--remove"},         {"--remove", "0"},        {"--remove", "x1"}, {"--remove", "-3"}, {"--web"},
      {"--remove", "1", "--rebuild"}, {"--worker", "--rebuild"}, {"--verifiers"}, {"--verifiers", "-1"},
      {"--verifiers", "x"}, {"--verifiers", "10000"}, {"--read-db"},
      {"--requeue"}, {"--requeue", "0"}, {"--requeue", "Parked"}, {"--requeue", "-1"},
      {"--requeue", "1234567890123456789"}, {"--requeue", "parked", "--rebuild"},
  };
  for (const auto& args : faults) {
    // Emptied before each call, or the text left by one fault would pass for the next one's.
    error.clear();
    EXPECT_EQ(Parse(args, options, error), ServerOutcome::Error) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(ServerOptions, TheConnectionsBoundsAndRatesHaveDefaultsAndBounds) {
  ServerOptions options;
  std::string error;
  ASSERT_EQ(Parse({}, options, error), ServerOutcome::Run);
  EXPECT_EQ(options.ioThreads, 0);
  EXPECT_EQ(options.dbThreads, 16);
  EXPECT_EQ(options.maxConnections, 20000);
  EXPECT_EQ(options.maxClientConnections, 256);
  EXPECT_EQ(options.headerSeconds, 10);
  EXPECT_EQ(options.idleSeconds, 5);
  EXPECT_EQ(options.minBodyRate, 1024);
  EXPECT_EQ(options.maxHeaders, 64);
  EXPECT_EQ(options.maxHeaderBytes, 8192);
  EXPECT_TRUE(options.trustedProxies.empty());
  EXPECT_EQ(options.challengesPerMinute, 30);
  EXPECT_EQ(options.gamesPerMinute, 6);
  EXPECT_EQ(options.clientVerifiers, -1);
  // 256 shifted left by 20 is 268435456 bytes, that is 256 MiB.
  EXPECT_EQ(options.queueBytes, 256ull << 20);

  using Field = std::function<std::uint64_t(const ServerOptions&)>;
  // One row for each numeric option. The getters widen their fields to one unsigned type, so that
  // a single loop can compare them all; they are read only after a successful parse, when no field
  // under test still holds a negative default.
  const struct {
    const char* name;
    Field field;
    const char* least;  // the smallest value taken
    const char* most;   // and the largest
    const char* below;  // refused, as is "most" + 1 digit, "", "x" and "-1"
  } numbers[] = {
      {"--io-threads", [](const ServerOptions& o) { return o.ioThreads; }, "1", "256", "0"},
      {"--db-threads", [](const ServerOptions& o) { return o.dbThreads; }, "1", "1024", "0"},
      {"--max-connections", [](const ServerOptions& o) { return o.maxConnections; }, "1", "1000000", "0"},
      {"--max-client-connections", [](const ServerOptions& o) { return o.maxClientConnections; }, "1", "1000000",
       "0"},
      {"--header-seconds", [](const ServerOptions& o) { return o.headerSeconds; }, "1", "3600", "0"},
      {"--idle-seconds", [](const ServerOptions& o) { return o.idleSeconds; }, "1", "3600", "0"},
      {"--min-body-rate", [](const ServerOptions& o) { return o.minBodyRate; }, "1", "1000000000", "0"},
      {"--max-headers", [](const ServerOptions& o) { return o.maxHeaders; }, "1", "10000", "0"},
      {"--max-header-bytes", [](const ServerOptions& o) { return o.maxHeaderBytes; }, "256", "1048576", "255"},
      {"--challenges-per-minute", [](const ServerOptions& o) { return o.challengesPerMinute; }, "1", "1000000", "0"},
      {"--games-per-minute", [](const ServerOptions& o) { return o.gamesPerMinute; }, "1", "1000000", "0"},
      {"--client-verifiers", [](const ServerOptions& o) { return o.clientVerifiers; }, "1", "9999", "0"},
      {"--queue-bytes", [](const ServerOptions& o) { return o.queueBytes; }, "1048576", "1099511627776", "1048575"},
      {"--stop-seconds", [](const ServerOptions& o) { return o.stopSeconds; }, "0", "3600", "-1"},
  };
  for (const auto& n : numbers) {
    // Both ends of the range belong to it, so a bound that is off by one fails here or in the
    // refusals below.
    for (const char* good : {n.least, n.most}) {
      ASSERT_EQ(Parse({n.name, good}, options, error), ServerOutcome::Run) << n.name << " " << good << ": " << error;
      EXPECT_EQ(n.field(options), std::stoull(good)) << n.name;
    }
    // Kept in a named string because the argument list stores only its pointer.
    const std::string equals = std::string(n.name) + "=" + n.least;
    ASSERT_EQ(Parse({equals.c_str()}, options, error), ServerOutcome::Run) << equals;
    // The largest value plus one: 256 gives 257, and 9999 gives 10000.
    const std::string above = std::to_string(std::stoull(n.most) + 1);
    for (const char* bad : {n.below, above.c_str(), "", "x", "-1", "12a"}) {
      error.clear();
      EXPECT_EQ(Parse({n.name, bad}, options, error), ServerOutcome::Error) << n.name << " " << bad;
      // The message has to be a single line that starts with the option's name; rfind from
      // position 0 matches only at the very start.
      EXPECT_EQ(error.find('\n'), std::string::npos);
      EXPECT_EQ(error.rfind(n.name, 0), 0u) << error;
    }
    EXPECT_EQ(Parse({n.name}, options, error), ServerOutcome::Error) << n.name << " without a value";
  }

  // Repeating this option adds to a list in the order given, where the others hold one value.
  ASSERT_EQ(Parse({"--trusted-proxy", "10.0.0.1", "--trusted-proxy=::1"}, options, error), ServerOutcome::Run)
      << error;
  EXPECT_EQ(options.trustedProxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
  // Only a bare numeric address will do: no host name, no network with a prefix length, and no
  // brackets, though --listen takes those.
  for (const char* bad : {"", "proxy.example", "10.0.0.256", "10.0.0.1/8", "[::1]"}) {
    error.clear();
    EXPECT_EQ(Parse({"--trusted-proxy", bad}, options, error), ServerOutcome::Error) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The manual page is made from --help: every option there heads a
// paragraph of its OPTIONS, in bold, as man shows it.
TEST(ServerOptions, TheBuiltManualPageNamesEveryOptionOfHelp) {
  const std::string page = ReadFileBytes(BuildDir() + "/stakblok-server.6");
  // Stops here when the page could not be read, rather than reporting every option as missing.
  ASSERT_FALSE(page.empty());
  std::istringstream usage(ServerUsage());
  int named = 0;
  for (std::string line; std::getline(usage, line);) {
    // An option's own line starts with two spaces and two dashes; other lines, such as headings
    // and continued descriptions, are passed over.
    if (line.rfind("  --", 0) != 0) continue;
    // The name runs from column 2 to the next space. With no space after it, the length is larger
    // than the line and substr takes the rest.
    std::string name = line.substr(2, line.find(' ', 2) - 2), troff;
    // The page's source writes each dash as \-, so --read-db is looked for as \-\-read\-db.
    for (char c : name) troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\n.B " + troff), std::string::npos) << name << " is missing from the manual page";
    ++named;
  }
  // Without this, a change in the help text's indentation would let the loop check nothing and
  // still pass.
  EXPECT_GT(named, 0) << "no option found in --help";
  EXPECT_EQ(page.find(".TH STAKBLOK-SERVER 6 "), 0u);
}

}  // namespace
