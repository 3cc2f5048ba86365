// A recording played again by the game's own program, in a child process
// with limits on CPU time, memory and wall-clock time, so that no file can
// take the server down or hold it up.
#pragma once

#include <cstdint>
#include <string>

#include "shared/world_limits.h"

// A replay's CPU time grows with the recorded game's length: ten minutes
// of play at a player's pace replay in 0.2 s of CPU, and ten minutes of
// pieces dropped every half second, which speeds the game up, in 0.8 s; so
// each game is allowed a floor and three times the faster a minute, up to
// a cap that every game a file may hold fits under. The wall-clock kill
// follows the CPU limit, with room for a machine whose cores are all busy.
struct VerifyLimits {
  double cpuFloorSeconds = 1;
  double cpuSecondsPerMinute = 0.25;
  int cpuSeconds = 10;   // the cap: a ten-hour game of play paused in the description takes 1.7 s
  int wallSeconds = WorldReplayWallSeconds;  // the cap of the wall clock: the clients wait longer
  std::uint64_t memoryBytes = 512ull << 20;  // 0: no limit (the sanitizers' builds reserve terabytes)
};

// The limits one replay is given.
struct ReplayLimits {
  int cpuSeconds = 0;   // whole seconds, as the kernel counts them
  int wallSeconds = 0;
};
// For a recording whose games last `recordedSeconds` by their own clock.
ReplayLimits LimitsForReplay(const VerifyLimits& limits, long double recordedSeconds);
// The recorded seconds of every game of `bytes` (0 for bytes that are no
// recording: the game refuses those at once).
long double RecordingSeconds(const std::string& bytes);

// Told once that the verifications under way must end now (the server is
// stopping and its drain time is over): each kills its child and gives
// Verdict::Failed, so that its game stays as it was for the next server.
// Readable by poll, with the pipes, from the moment it is fired.
class VerifyStop {
 public:
  VerifyStop();
  ~VerifyStop();
  VerifyStop(const VerifyStop&) = delete;
  VerifyStop& operator=(const VerifyStop&) = delete;
  void Fire();
  bool Fired() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct VerifySetup {
  std::string program;    // the game: stakblok
  std::string dataDir;    // the official data files: the child's current directory
  std::string tempDir;    // where the recording is written for it
  std::string version;    // the game's version (stakblok --version): the recordings it replays
  VerifyLimits limits;
  VerifyStop* stop = nullptr;  // nullptr: a verification runs to its own end
};

struct Verdict {
  enum Kind { Verified, WentAnotherWay, Refused, Failed } kind = Failed;
  // Verified: what the replay gave.
  int structure = 0;
  std::string speed;
  int randomSquares = 0;
  std::int32_t total = 0;
  // The well filled and the game went back to the menu after its final
  // score; not cut off by the program's end.
  bool toEnd = false;
  // Otherwise: one line saying why.
  std::string reason;
};

// Plays the one-game recording `bytes` back with `stakblok --verify
// --verdict-fields`, reading the fields the game prints, with
// the limits its length gives. Refused also when the replay reaches them; Failed when the
// child could not be run or ended in another way than the game's three, or
// when `setup.stop` was fired.
Verdict VerifyRecording(const VerifySetup& setup, const std::string& bytes);

// What `program --version` says its version is ("stakblok 1.1": "1.1").
// False with the reason in one line when it says nothing of the kind.
bool GameVersion(const std::string& program, std::string& version, std::string& why);
