/*
 * Keeps the command tail, the exit status and the exit hooks in one global state and ends the
 * program through a single path. EndProgram runs the hooks, shuts the backend down, flushes the
 * standard streams, then hands the status to the end handler or exits. ResetProgramForTest
 * replaces the state but leaves endHandler, which lives outside it.
 */
#include "platform/program.h"

#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "shared/letters.h"

namespace {
struct ProgramState {
  std::string tail;
  int exitStatus = 0;  // a start-up failure
  int endStatus = 0;   // otherwise
  std::vector<ExitHook> hooks;
  bool ending = false;
};
ProgramState program;
EndHandler endHandler = nullptr;
}  // namespace

std::string CommandTail() { return program.tail; }

void SetCommandTail(std::string tail) {
  const std::size_t first = tail.find_first_not_of(' ');
  // A tail of nothing but blanks has no first character and is erased whole.
  tail.erase(0, first == std::string::npos ? tail.size() : first);
  program.tail = UpperCopy(tail);
}

void SetExitStatus(int status) { program.endStatus = status; }

void MarkStartupFailure() { program.exitStatus = 1; }
bool StartupFailed() { return program.exitStatus != 0; }

std::string StartupFailureBoxText(bool failed, bool inputIsTerminal, bool outputIsTerminal,
                                  std::string_view transcript) {
  if (!failed || inputIsTerminal || outputIsTerminal) return "";
  const std::size_t first = transcript.find_first_not_of(" \n");
  if (first == std::string_view::npos) return "StakBlok could not start.";
  // From the start of the first line with text, so that an indented line
  // keeps its indent.
  const std::size_t lineStart = transcript.rfind('\n', first);
  const std::size_t begin = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  // The first search found text, so this one cannot give npos. With "\n  Bad file\n" first is 3,
  // begin 1 and end 11, which gives "  Bad file".
  const std::size_t end = transcript.find_last_not_of(" \n") + 1;
  return std::string(transcript.substr(begin, end - begin));
}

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
  // A start-up failure wins over whatever SetExitStatus gave.
  const int status = program.exitStatus != 0 ? program.exitStatus : program.endStatus;
  if (endHandler != nullptr) endHandler(status);
  // _exit does not flush the streams as exit would, hence the two fflush calls above.
  _exit(status);
}

void SetEndHandler(EndHandler handler) { endHandler = handler; }

void ResetProgramForTest() { program = ProgramState{}; }
