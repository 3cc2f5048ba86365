// The program's own options; everything else on the command line is the
// command tail that the game reads a shape number from.
#pragma once

#include <string>

struct CommandLine {
  bool headless = false;
  bool fullscreen = false;
  std::string keysFile;
  std::string screenshotFile;
  std::string tonesFile;
  std::string driveDirectory;
  long double clockStart = 0;
  bool clockGiven = false;
  std::string tail;  // the remaining words, joined by blanks
};

enum class CommandLineOutcome { Run, Help, Version, Error };

CommandLineOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);
std::string UsageText();
std::string VersionText();
