// Runs the built program headless, as a player's key script would drive it,
// and collects what it left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunOptions {
  std::string keys;                // the key script's text
  std::vector<std::string> args;   // further arguments (a shape number, --drive ...)
  std::string directory;           // where to start; empty: a new folder holding the data files
  int nextStart = 2;               // for a new folder: a score file with this start count (0: none)
  long double clock = 0;           // --clock
  bool screenshot = true;          // ask for --screenshot
  int timeoutSeconds = 60;
  bool asNobody = false;           // run as user nobody when the tests run as root (permissions count)
  std::vector<std::string> env;    // "NAME=VALUE" set, "NAME" removed, for the program only
};

struct RunResult {
  int status = -1;                 // exit status; -1 when killed or timed out
  std::string out, err;            // standard output and error
  std::string directory;           // where it ran
  std::vector<std::uint8_t> screen;  // page 0 at the end, 320 x 200 colour numbers (empty if none)
  std::vector<std::string> tones;  // the --tones lines
};

RunResult RunHeadless(const RunOptions& options);

// A new empty folder under the system's temporary directory.
std::string MakeTempDir();
// Copies the built STAKBLOK.SHP, .FNT and .DSC (those that exist) into dir.
void CopyDataFiles(const std::string& dir);
std::string BuildDir();
// Writes a complete score file (empty tables) into dir whose start count
// record says the next start is number `nextStart`; with 2 the game starts
// as on any later day: no greeting, straight to the welcome screen.
void WriteScoreFile(const std::string& dir, int nextStart = 2);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
