// What the tests of recordings share: the built program run on a folder,
// and the files a run leaves there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/headless_run.h"

struct Outcome {
  int status = -1;
  std::string out, err;
  long peakKilobytes = 0;  // the run's largest resident size
};

// The program with these arguments, started in `directory`.
Outcome RunProgram(const std::string& directory, const std::vector<std::string>& args);

// Every file below `folder` with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder);

// The key script of two games at the default options and then structure 4,
// Quick: the first turns shapes that the second begins with, and is ended
// by a name for the table; the second is cut off by the script's end.
extern const char* const TwoGames;
// TwoGames played headless and recorded into game.sbr, in a folder of its own.
RunResult RecordTwoGames();
