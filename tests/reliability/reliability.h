// Whole runs of the program for the reliability tests: folders prepared
// with the data files, runs started in the background (to be killed at a
// random moment, or looked at while they stand still), and score files
// taken apart byte by byte, apart from the game's own code.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/score_image.h"

namespace reliability {

constexpr const char* ShapeFile = "STAKBLOK.SHP";
constexpr const char* FontFile = "STAKBLOK.FNT";
constexpr const char* DescriptionFile = "STAKBLOK.DSC";
constexpr const char* ScoreFile = "STAKBLOK.HSC";
constexpr std::size_t ScoreFileSize = 71 * 28;

std::string Describe(const ScoreImage& image);
// Falling score from entry 1 to entry 10.
bool Sorted(const Table& table);
// A total offered to a table by the game's rule: it goes above the first
// entry it equals or beats, and the 10th entry drops out. Returns the
// position taken (1..10), or 0.
int Insert(Table& table, const std::string& name, std::int32_t total);

// Keys from the welcome screen to the start of play: menu item 1 and the
// three option screens, each choice counted from 1.
std::string ToPlay(int structure, int speed, int squares);
// `count` drops, enough to fill the well with one shape.
std::string Drops(int count);
// From the welcome screen: a game of shape 9 (the command line "9") dropped
// until the well is full, at Normal speed without random squares, to the
// end of its final-score panel; `name` follows.
std::string DroppedGame(int structure);
// The total of that game in each structure, from a run of its own.
std::int32_t DroppedGameTotal(int structure);

// A new folder holding the built data files and, unless nextStart is 0, a
// score file whose next start is nextStart.
std::string DataFolder(int nextStart = 2000);
void WriteImage(const std::string& folder, const ScoreImage& image);
std::string ScoreBytesIn(const std::string& folder);

// A run started in the background. Everything is prepared before the fork,
// so that runs may be started from several threads at once.
struct Launch {
  std::string folder = "";            // where it runs
  std::string keys = "";              // the key script's text
  std::vector<std::string> args = {}; // after the program's own options
  long double clock = 0;
  std::string screenshot = "";        // --screenshot FILE, or none
  std::string log = "";               // standard output and error go here (empty: /dev/null)
};
struct Running {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
  std::string keysFile;  // removed by Finish
};
Running Start(const Launch& launch);
// The exit status, or -1 when the run was killed or did not end in time
// (then it is killed).
int Finish(const Running& run, int timeoutSeconds = 60);
// Start, then Finish.
int RunToEnd(const Launch& launch, int timeoutSeconds = 60);

// A run stands still at a "shot PATH" step of its script when PATH is a
// FIFO that nobody reads: it waits in the opening of the file. Give each
// stop a FIFO of its own: through one that the test still holds open, the
// run would slip on.
void MakeFifo(const std::string& path);
// False when the run ended, or did not come to the stop in time.
bool WaitUntilStopped(pid_t pid, const std::string& fifo, int timeoutSeconds = 60);
// Reads the screenshot out of the FIFO, which lets the run go on.
std::string Release(const std::string& path);
// The paths of the files the process holds open.
std::vector<std::string> OpenFiles(pid_t pid);

// How many runs go at once: the machine's cores, at least 2.
int Workers();
// A count from the environment (for longer runs by hand), else `fallback`.
int CountFromEnvironment(const char* name, int fallback);

}  // namespace reliability
