#include "platform/program.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/backend.h"

namespace {
struct ProgramState {
  std::string tail;
  int exitStatus = 0;
  std::vector<ExitHook> hooks;
  bool ending = false;
};
ProgramState program;
volatile std::sig_atomic_t endRequested = 0;
}  // namespace

std::string CommandTail() { return program.tail; }

void SetCommandTail(std::string tail) {
  const std::size_t first = tail.find_first_not_of(' ');
  tail.erase(0, first == std::string::npos ? tail.size() : first);
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  program.tail = std::move(tail);
}

void MarkStartupFailure() { program.exitStatus = 1; }

void AddExitHook(ExitHook hook) { program.hooks.push_back(hook); }

void EndProgram() {
  // A hook that itself ends the program (a signal during the hooks) must not
  // run them twice.
  if (!program.ending) {
    program.ending = true;
    for (ExitHook hook : program.hooks) hook();
    CurrentBackend().Shutdown();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(program.exitStatus);
}

void RequestEnd() { endRequested = 1; }
bool EndRequested() { return endRequested != 0; }
