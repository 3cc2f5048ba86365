// A recording played again by the game's own program, in a child process
// with limits on CPU time, memory and wall-clock time, so that no file can
// take the server down or hold it up.
#pragma once

#include <cstdint>
#include <string>

struct VerifyLimits {
  int cpuSeconds = 30;     // a 10-hour game, the longest one file may hold, takes about 12 s
  int wallSeconds = 60;
  std::uint64_t memoryBytes = 512ull << 20;  // 0: no limit (the sanitizers' builds reserve terabytes)
};

struct VerifySetup {
  std::string program;    // the game: stakblok
  std::string dataDir;    // the official data files: the child's current directory
  std::string tempDir;    // where the recording is written for it
  std::string version;    // the game's version (stakblok --version): the recordings it replays
  VerifyLimits limits;
};

struct Verdict {
  enum Kind { Verified, WentAnotherWay, Refused, Failed } kind = Failed;
  // Verified: what the replay gave.
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::int32_t total = 0;
  // Otherwise: one line saying why.
  std::string reason;
};

// Plays the one-game recording `bytes` back with `stakblok --verify`.
// Refused also when the replay reaches the time limits; Failed when the
// child could not be run or ended in another way than the game's three.
Verdict VerifyRecording(const VerifySetup& setup, const std::string& bytes);

// What `program --version` says its version is ("stakblok 1.1": "1.1").
// False with the reason in one line when it says nothing of the kind.
bool GameVersion(const std::string& program, std::string& version, std::string& why);

// The game's verdict line about FILE, for one game: "FILE: structure S,
// speed NAME, random squares R[, forced shape N], total T: verified".
// False when the line is not one.
bool ParseVerifiedLine(const std::string& line, const std::string& file, Verdict& verdict);
