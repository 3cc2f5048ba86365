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

TEST(CommandLine, TailLosesLeadingBlanksAndIsCapitalised) {
  SetCommandTail("   12 abc");
  EXPECT_EQ(CommandTail(), "12 ABC");
  SetCommandTail("   ");
  EXPECT_EQ(CommandTail(), "");
}

}  // namespace
