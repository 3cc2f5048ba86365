// A private X server (Xvfb) on a free display of its own choosing
// (-displayfd), so that tests and benchmarks can run side by side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct XvfbServer {
  pid_t pid = -1;
  std::string display;  // ":N"
};

// `options` go to Xvfb as they are ({"-fp", "built-ins"}: no fonts but its
// own). False with a reason when it cannot start.
bool StartXvfb(XvfbServer& server, std::string& why, int width, int height,
               const std::vector<std::string>& options = {});
// Asks it to end, and kills it if it does not within a few seconds.
void StopXvfb(XvfbServer& server);
