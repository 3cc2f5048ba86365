// The worst recording a file may be, for the tests and the benchmarks of
// what playing one back takes.
#pragma once

#include <string>

#include "recording/replay_file.h"

// As many games as a file may hold, each as long as a game may be, of
// `base` with nothing but runs of one clock reading a tick for its clock:
// one byte each, the most answers a byte can give.
std::string DensestRecording(ReplayGame base);
