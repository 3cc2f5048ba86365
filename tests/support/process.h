// Other programs run from a test: started with an environment of their
// own, waited for with a deadline; and the user without privileges that a
// test runs as where permissions must count.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Changes this process's environment (in a forked child, before exec):
// "NAME=VALUE" sets NAME, to nothing when VALUE is empty; a bare "NAME"
// removes it.
void ApplyEnvironment(const std::vector<std::string>& changes);

// A program to run: argv[0] a path, or a name looked up on the PATH; the
// environment changed by `env` (as ApplyEnvironment takes it); in
// `directory` (empty: the test's own); standard input from `input`, output
// and error into the files given (empty: /dev/null).
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string directory;
  std::string input, output, error;
  int terminal = -1;  // >= 0: this pty slave is its controlling terminal and stdin/stdout
};
// Its process id; the program starts with no signal blocked.
pid_t StartProgram(const Launch& launch);
// Its exit status; -1 when it was killed, or did not end in time (it is
// then killed).
int WaitForExit(pid_t pid, double timeoutSeconds);
// StartProgram, then WaitForExit.
int RunProgram(const Launch& launch, double timeoutSeconds);

// Whether a program of this name is on the PATH, as execvp would find it.
bool OnPath(const std::string& name);

// The user without privileges (root passes over permissions).
constexpr uid_t NobodyId = 65534;
// Run by root: becomes user nobody, without supplementary groups, for good
// (in a forked child). Run by anyone else: nothing to do. False when root
// could not become nobody.
bool BecomeNobody();
