#include <gtest/gtest.h>

#include <vector>

#include "platform/program.h"
#include "command_line.h"

namespace {

CommandLineOutcome Parse(std::vector<const char*> args, CommandLine& line, std::string& error) {
  args.insert(args.begin(), "stakblok");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), line, error);
}

TEST(CommandLine, OptionsAreRemovedAndTheRestIsTheTail) {
  CommandLine line;
  std::string error;
  ASSERT_EQ(Parse({"--headless", "2.5", "--keys", "k.txt", "--clock=10", "x", "-3"}, line, error),
            CommandLineOutcome::Run);
  EXPECT_TRUE(line.headless);
  EXPECT_EQ(line.keysFile, "k.txt");
  EXPECT_EQ(line.clockStart, 10);
  EXPECT_EQ(line.tail, "2.5 x -3");
  ASSERT_EQ(Parse({"--", "--headless"}, line, error), CommandLineOutcome::Run);
  EXPECT_EQ(line.tail, "--headless");
}

TEST(CommandLine, FaultsAndInformation) {
  CommandLine line;
  std::string error;
  EXPECT_EQ(Parse({"--bogus"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--keys"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--headless", "--clock", "90000"}, line, error), CommandLineOutcome::Error);
  EXPECT_EQ(Parse({"--keys", "k"}, line, error), CommandLineOutcome::Error);  // needs --headless
  EXPECT_EQ(Parse({"--help=1"}, line, error), CommandLineOutcome::Error);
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
  for (const char* bad : {"", "12345678901234567", "0x12", "12g4", "-1"})
    EXPECT_EQ(Parse({"--headless", "--seed", bad}, line, error), CommandLineOutcome::Error) << bad;
  EXPECT_EQ(Parse({"--seed", "12"}, line, error), CommandLineOutcome::Error);  // needs --headless
  EXPECT_EQ(Parse({"--seed", "12", "--verify", "f.sbr"}, line, error), CommandLineOutcome::Error);
}

TEST(CommandLine, TailLosesLeadingBlanksAndIsCapitalised) {
  SetCommandTail("   12 abc");
  EXPECT_EQ(CommandTail(), "12 ABC");
  SetCommandTail("   ");
  EXPECT_EQ(CommandTail(), "");
}

}  // namespace
