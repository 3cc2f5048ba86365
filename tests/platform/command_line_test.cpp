/*
 * Feeds argument lists to the command line parser and checks the outcome, the fields it fills and
 * the wording of its errors. The cases cover which options may stand together, which values are
 * taken, and what is left over as the tail. A test uses one CommandLine and one error string for
 * all its parses, so an accepted parse must set the fields checked after it afresh. The last case
 * leaves the parser aside and checks the stored tail through its setter and getter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/program.h"
#include "command_line.h"

namespace {

// The program name goes in first, as main would get it. The list is a copy, so the caller's stays
// as it was. No null pointer ends the array: the count alone bounds it.
CommandLineOutcome Parse(std::vector<const char*> args, CommandLine& line, std::string& error) {
  args.insert(args.begin(), "stakblok");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), line, error);
}

TEST(CommandLine, OptionsAreRemovedAndTheRestIsTheTail) {
  CommandLine line;
  std::string error;
  // The 2.5 is not taken as a value of --headless, and -3 with its single dash is no option, so
  // both stay in the tail.
  ASSERT_EQ(Parse({"--headless", "2.5", "--keys", "k.txt", "--clock=10", "x", "-3"}, line, error),
            CommandLineOutcome::Run);
  EXPECT_TRUE(line.headless);
  EXPECT_EQ(line.keysFile, "k.txt");
  EXPECT_EQ(line.clockStart, 10);
  EXPECT_EQ(line.tail, "2.5 x -3");
  // After a bare -- even an option's name is tail, and the -- itself is dropped. The new tail
  // replaces the earlier one.
  ASSERT_EQ(Parse({"--", "--headless"}, line, error), CommandLineOutcome::Run);
  EXPECT_EQ(line.tail, "--headless");
}

TEST(CommandLine, FaultsAndInformation) {
  CommandLine line;
  std::string error;
  EXPECT_EQ(Parse({"--bogus"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--keys"}, line, error), CommandLineOutcome::Error);
  // Here --headless is given, so the value alone is at fault.
  EXPECT_EQ(Parse({"--headless", "--clock", "90000"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--keys", "k"}, line, error), CommandLineOutcome::Error);  // needs --headless
  EXPECT_EQ(Parse({"--help=1"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--verdict-fields"}, line, error), CommandLineOutcome::Error);  // needs --verify
  EXPECT_EQ(Parse({"--headless", "--verdict-fields"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--verdict-fields=1", "--verify", "f.sbr"}, line, error), CommandLineOutcome::Error);
  // The option comes before the --verify it needs, so that rule can only be judged once the whole
  // line is read.
  ASSERT_EQ(Parse({"--verdict-fields", "--verify", "f.sbr"}, line, error), CommandLineOutcome::Run);
  EXPECT_TRUE(line.verdictFields);
  EXPECT_EQ(Parse({"--help"}, line, error), CommandLineOutcome::Help);
  EXPECT_EQ(Parse({"--version"}, line, error), CommandLineOutcome::Version);
}

TEST(CommandLine, SeedIsTheFirstGamesRandomStateInHex) {
  CommandLine line;
  std::string error;
  ASSERT_EQ(Parse({"--headless", "--seed", "00ff10A0b0c0d0e1"}, line, error), CommandLineOutcome::Run) << error;
  EXPECT_TRUE(line.seedGiven);
  EXPECT_EQ(line.seed, 0x00ff10a0b0c0d0e1ull);
  ASSERT_EQ(Parse({"--headless", "--seed=7"}, line, error), CommandLineOutcome::Run) << error;
  EXPECT_EQ(line.seed, 7u);
  // Seventeen digits are one more than 64 bits hold. A prefix or a sign is refused too, though
  // strtoull would take both.
  for (const char* bad : {"", "12345678901234567", "0x12", "12g4", "-1"})
    EXPECT_EQ(Parse({"--headless", "--seed", bad}, line, error), CommandLineOutcome::Error) << bad;
  EXPECT_EQ(Parse({"--seed", "12"}, line, error), CommandLineOutcome::Error);  // needs --headless
  EXPECT_EQ(Parse({"--seed", "12", "--verify", "f.sbr"}, line, error), CommandLineOutcome::Error);
}

TEST(CommandLine, ServerTakesAnHttpAddressInOneSpellingAndRefusesTheRestInOneLine) {
  CommandLine line;
  std::string error;
  // The default port of the scheme (443 or 80) and slashes at the end are dropped, while other
  // ports and escapes in the path are kept.
  const struct {
    const char* url;
    const char* spelt;
  } good[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://tables.example.org/", "https://tables.example.org"},
      {"https://tables.example.org:443/stak/blok//", "https://tables.example.org/stak/blok"},
      {"http://host:80/world", "http://host/world"},
      {"http://[::1]:8080/a%20b", "http://[::1]:8080/a%20b"},
  };
  for (const auto& c : good) {
    ASSERT_EQ(Parse({"--server", c.url, "--name", "Ann"}, line, error), CommandLineOutcome::Run) << c.url << ": " << error;
    EXPECT_EQ(line.server, c.spelt);
    EXPECT_EQ(line.name, "Ann");
  }
  // Ports run from 1 to 65535, so both neighbours of that range are here. An escape is refused in
  // the host, though the path may have one.
  for (const char* bad : {"", "127.0.0.1:8080", "ftp://host", "HTTP://host", "http://", "http:///path", "http://:80",
                          "http://host:0", "http://host:65536", "http://host:", "http://host:8o", "http://user@host",
                          "http://host?x=1", "http://host/p?x", "http://host/p#top", "http://ho st", "http://host/a b",
                          "http://[::1", "http://[zz]:80", "http://ho%41st"}) {
    EXPECT_EQ(Parse({"--server", bad}, line, error), CommandLineOutcome::Error) << bad;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.rfind("--server", 0), 0u) << error;
  }
}

TEST(CommandLine, NameAndSubmitGoWithServerAndServerWithNeitherPlaybackSeedNorShape) {
  CommandLine line;
  std::string error;
  // The third name has 25 characters, one too many: the 24 letters up to x pass below.
  for (const char* bad : {"", "   ", "abcdefghijklmnopqrstuvwxy", "tab\there", "caf\xc3\xa9", "del\x7f"})
    EXPECT_EQ(Parse({"--server", "http://h", "--name", bad}, line, error), CommandLineOutcome::Error) << bad;
  EXPECT_EQ(Parse({"--server", "http://h", "--name", "abcdefghijklmnopqrstuvwx"}, line, error), CommandLineOutcome::Run);
  EXPECT_EQ(Parse({"--server", "http://h", "--name", " Zed "}, line, error), CommandLineOutcome::Run);
  ASSERT_EQ(Parse({"--server", "http://h", "--submit", "g.sbo"}, line, error), CommandLineOutcome::Run) << error;
  EXPECT_EQ(line.submitFile, "g.sbo");
  const std::vector<std::vector<const char*>> refused = {
      {"--name", "Ann"},
      {"--submit", "g.sbo"},
      {"--server", "http://h", "--verify", "f.sbr"},
      {"--server", "http://h", "--replay", "f.sbr"},
      {"--server", "http://h", "--headless", "--seed", "12"},
      {"--server", "http://h", "7"},
      {"--server", "http://h", "--submit", "g.sbo", "--headless"},
      {"--server", "http://h", "--submit", "g.sbo", "--record", "r.sbr"},
  };
  // Every row needs at least two arguments, as the message reads args[1].
  for (const auto& args : refused) EXPECT_EQ(Parse(args, line, error), CommandLineOutcome::Error) << args[0] << " " << args[1];
}

// Capitals are made here, not in the parser, which left the x of its tail small.
TEST(CommandLine, TailLosesLeadingBlanksAndIsCapitalised) {
  SetCommandTail("   12 abc");
  EXPECT_EQ(CommandTail(), "12 ABC");
  SetCommandTail("   ");
  EXPECT_EQ(CommandTail(), "");
}

}  // namespace
