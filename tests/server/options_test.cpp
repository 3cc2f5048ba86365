#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/options.h"
#include "support/headless_run.h"

namespace {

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
  ASSERT_EQ(Parse({"--listen", "0.0.0.0:80", "--data=/d", "--db", "w.db", "--game", "/g", "--web", "bw"}, options, error),
            ServerOutcome::Run)
      << error;
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 80);
  EXPECT_EQ(options.data, "/d");
  EXPECT_EQ(options.db, "w.db");
  EXPECT_EQ(options.game, "/g");
  EXPECT_EQ(options.web, "bw");
  ASSERT_EQ(Parse({"--listen", "[::1]:0"}, options, error), ServerOutcome::Run);
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.remove, 0);
  EXPECT_FALSE(options.rebuild);
  ASSERT_EQ(Parse({"--remove", "42", "--db", "w.db"}, options, error), ServerOutcome::Run) << error;
  EXPECT_EQ(options.remove, 42);
  ASSERT_EQ(Parse({"--rebuild"}, options, error), ServerOutcome::Run) << error;
  EXPECT_TRUE(options.rebuild);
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
  ASSERT_EQ(Parse({"--verifiers=0"}, options, error), ServerOutcome::Run) << error;
  EXPECT_EQ(options.verifiers, 0);
  EXPECT_EQ(Parse({"--help"}, options, error), ServerOutcome::Help);
}

TEST(ServerOptions, FaultsAreSaid) {
  ServerOptions options;
  std::string error;
  const std::vector<std::vector<const char*>> faults = {
      {"--listen", "8080"}, {"--listen", "host:"},    {"--listen", ":80"}, {"--listen", "h:65536"},
      {"--listen", "h:8x"}, {"--listen", "h:123456"}, {"--db"},            {"--db="},
      {"--bogus"},          {"stray"},
      {"--remove"},         {"--remove", "0"},        {"--remove", "x1"}, {"--remove", "-3"}, {"--web"},
      {"--remove", "1", "--rebuild"}, {"--worker", "--rebuild"}, {"--verifiers"}, {"--verifiers", "-1"},
      {"--verifiers", "x"}, {"--verifiers", "10000"}, {"--read-db"},
  };
  for (const auto& args : faults) {
    error.clear();
    EXPECT_EQ(Parse(args, options, error), ServerOutcome::Error) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

// The manual page is made from --help: every option there heads a
// paragraph of its OPTIONS, in bold, as man shows it.
TEST(ServerOptions, TheBuiltManualPageNamesEveryOptionOfHelp) {
  const std::string page = ReadFileBytes(BuildDir() + "/stakblok-server.6");
  ASSERT_FALSE(page.empty());
  std::istringstream usage(ServerUsage());
  int named = 0;
  for (std::string line; std::getline(usage, line);) {
    if (line.rfind("  --", 0) != 0) continue;
    std::string name = line.substr(2, line.find(' ', 2) - 2), troff;
    for (char c : name) troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\n.B " + troff), std::string::npos) << name << " is missing from the manual page";
    ++named;
  }
  EXPECT_GT(named, 0) << "no option found in --help";
  EXPECT_EQ(page.find(".TH STAKBLOK-SERVER 6 "), 0u);
}

}  // namespace
