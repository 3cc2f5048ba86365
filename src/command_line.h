// The program's own options; everything else on the command line is the
// command tail that the game reads a shape number from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommandLine {
  bool headless = false;
  bool fullscreen = false;
  std::string keysFile;
  std::string screenshotFile;
  std::string tonesFile;
  std::string driveDirectory;
  std::string recordFile;  // --record
  std::string verifyFile;  // --verify (headless)
  bool verdictFields = false;  // --verdict-fields: --verify's verdicts as fields
  std::string replayFile;  // --replay (the window)
  long double clockStart = 0;
  bool clockGiven = false;
  std::uint64_t seed = 0;  // --seed: the first game's random state
  bool seedGiven = false;
  std::string server;      // --server, as WorldServerUrl spells it; "" sends nothing anywhere
  std::string name;        // --name
  std::string submitFile;  // --submit
  std::string tail;  // the remaining words, joined by blanks
};

enum class CommandLineOutcome { Run, Help, Version, Error };

CommandLineOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);
std::string UsageText();
std::string VersionText();
// The version alone, as recordings note it.
std::string ProgramVersion();

// The one description of the options, keys and files, from which --help and
// the manual page are both made.
struct OptionDoc {
  const char* name;
  const char* argument;  // nullptr: a switch
  const char* help;
};
struct KeyDoc {
  const char* key;
  const char* does;
};
struct FileDoc {
  const char* name;
  const char* holds;
};
const std::vector<OptionDoc>& ProgramOptions();
const std::vector<KeyDoc>& ProgramKeys();
const std::vector<FileDoc>& ProgramFiles();

// The manual page, section 6, in troff.
std::string ManualPage();
