/*
 * Writes shell scripts that take the place of the game program, each into a folder from
 * MakeTempDir, and makes them executable. A test hands `program` to the server; after that, script
 * and test meet only through files beside the script: the script creates or appends to one to
 * report, and polls for one to go on. Each script begins with AnswerVersion's line, so the
 * waiting, failing or rewording below it is reached only by other calls. Those calls end in the
 * real program, run with the arguments unchanged, unless the script fails on purpose.
 */
#include "stand_in_games.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/headless_run.h"

std::string AnswerVersion() {
  // `exec` replaces the shell, so nothing below this line runs for --version and the status is the
  // real program's own.
  return std::string("[ \"$1\" = --version ] && exec '") + STAKBLOK_EXE + "' --version\n";
}

SlowGame::SlowGame() {
  const std::string folder = MakeTempDir();
  program = folder + "/slow-stakblok";
  begun = folder + "/begun";
  WriteFileBytes(program, "#!/bin/sh\n" + AnswerVersion() + ": > '" + begun + "'\nsleep 1\nexec '" + STAKBLOK_EXE +
                             "' \"$@\"\n");
  chmod(program.c_str(), 0755);
}

FailingGame::FailingGame() {
  const std::string folder = MakeTempDir();
  program = folder + "/failing-stakblok";
  marked = folder + "/marked.sbr";
  // `$2` is taken to be the recording's path. Until Mark has been called there is no `marked`
  // file, `cmp` fails, and the chain falls through to the real program.
  WriteFileBytes(program, "#!/bin/sh\n" + AnswerVersion() + "[ \"$1\" = --verify ] && cmp -s \"$2\" '" + marked +
                              "' && { echo 'cannot read the data files' >&2; exit 99; }\nexec '" + STAKBLOK_EXE +
                              "' \"$@\"\n");
  chmod(program.c_str(), 0755);
}

void FailingGame::Mark(const std::string& recording) const { WriteFileBytes(marked, recording); }

HeldGame::HeldGame() {
  const std::string folder = MakeTempDir();
  program = folder + "/held-stakblok";
  begun = folder + "/begun";
  release = folder + "/release";
  // mkdir is atomic: of verifications begun at once, one alone is held.
  WriteFileBytes(program, "#!/bin/sh\n" + AnswerVersion() + "if mkdir '" + folder +
                              "/first' 2>/dev/null; then\n"
                              "  : > '" + begun + "'\n"
                              "  i=0\n"
                              "  while [ ! -e '" + release + "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done\n"
                              "fi\n"
                              "exec '" + STAKBLOK_EXE + "' \"$@\"\n");
  chmod(program.c_str(), 0755);
}

bool HeldGame::Begun() const { return access(begun.c_str(), F_OK) == 0; }

bool HeldGame::WaitBegun() const {
  // 500 sleeps of 20 ms make the 10 s; the last look comes after the last sleep.
  for (int i = 0; i < 500 && !Begun(); ++i) usleep(20000);
  return Begun();
}

// The script tests only that the file exists, so it is left empty.
void HeldGame::Release() const { WriteFileBytes(release, ""); }

RewordedGame::RewordedGame(const std::string& from, const std::string& to) {
  const std::string folder = MakeTempDir();
  program = folder + "/reworded-stakblok";
  // A pipe, not an `exec`: the status is that of `sed`. `from` is a `sed` pattern, replaced once a
  // line; neither word may hold a slash or a single quote.
  WriteFileBytes(program, "#!/bin/sh\n" + AnswerVersion() + "'" + STAKBLOK_EXE + "' \"$@\" | sed 's/" + from + "/" +
                              to + "/'\n");
  chmod(program.c_str(), 0755);
}

HoldingGame::HoldingGame() {
  const std::string folder = MakeTempDir();
  program = folder + "/holding-stakblok";
  begun = folder + "/begun";
  // Appending gives each verification its own line, which Begun counts; 600 sleeps of 0.1 s make
  // the minute.
  WriteFileBytes(program, "#!/bin/sh\n" + AnswerVersion() + "echo begun >> '" + begun +
                              "'\n"
                              "i=0\n"
                              "while [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                              "exec '" + STAKBLOK_EXE + "' \"$@\"\n");
  chmod(program.c_str(), 0755);
}

int HoldingGame::Begun() const {
  const std::string lines = ReadFileBytes(begun);
  return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

bool HoldingGame::WaitBegun(int count) const {
  for (int i = 0; i < 1000 && Begun() < count; ++i) usleep(20000);
  return Begun() >= count;
}

OverlappingGame::OverlappingGame() {
  const std::string folder = MakeTempDir();
  const std::string running = folder + "/running";
  // Made before any script runs, since each puts a file named by its process id in it and counts
  // the names there.
  mkdir(running.c_str(), 0755);
  program = folder + "/overlapping-stakblok";
  overlapped = folder + "/overlapped";
  // Once two have been seen at once, no later one waits.
  WriteFileBytes(program, "#!/bin/sh\n" + AnswerVersion() + ": > '" + running + "'/$$\n"
                              "i=0\n"
                              "while [ ! -e '" + overlapped + "' ] && [ $i -lt 200 ]; do\n"
                              "  [ $(ls '" + running + "' | wc -l) -ge 2 ] && : > '" + overlapped + "'\n"
                              "  sleep 0.05; i=$((i + 1))\n"
                              "done\n"
                              "rm -f '" + running + "'/$$\n"
                              "exec '" + STAKBLOK_EXE + "' \"$@\"\n");
  chmod(program.c_str(), 0755);
}

bool OverlappingGame::Overlapped() const { return access(overlapped.c_str(), F_OK) == 0; }
