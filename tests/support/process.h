// Other programs run from a test: started with an environment of their
// own, waited for with a deadline; and the user without privileges that a
// test runs as where permissions must count.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What a program started from a test is given, all made before the fork:
// the tests run threads (a server's log reader, a proxy's pool), and a
// forked child must not allocate or take a lock one of them may have held
// (under AddressSanitizer such a child hung before it ran the program).
struct ChildStart {
  std::vector<std::string> argv, env;  // env: every "NAME=VALUE" it gets
  std::vector<char*> argvPointers, envPointers;  // null-terminated, into the above
  // In the forked child: closes every descriptor above standard error (no
  // listening socket or pipe of the test goes along), then runs the
  // program; `_exit(127)` if it cannot.
  [[noreturn]] void Exec() const;
};
// argv[0] a path, or a name looked up on the PATH of the environment it
// gets; that environment is this process's changed by `changes`:
// "NAME=VALUE" sets NAME, to nothing when VALUE is empty; a bare "NAME"
// removes it.
ChildStart MakeChildStart(std::vector<std::string> argv, const std::vector<std::string>& changes = {});

// A program to run: argv[0] a path, or a name looked up on the PATH; the
// environment changed by `env` (as MakeChildStart takes it); in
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
