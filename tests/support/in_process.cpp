/*
 * Gives each test a fresh headless platform, held in file-level variables. StartInProcess parses
 * the script, resets the devices, installs the backend and notes its clock. InProcessElapsed reads
 * that backend, so it needs a StartInProcess first.
 */
#include "support/in_process.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/headless/headless.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "support/headless_run.h"

namespace {
std::unique_ptr<HeadlessBackend> backend;
long double started = 0;
bool programEndExpected = false;

void FailUnexpectedEnd() {
  if (programEndExpected) return;
  std::fputs("the program ended inside a test that did not expect it\n", stderr);
  std::fflush(stderr);
  _exit(3);
}
}  // namespace

void ExpectProgramEnd() { programEndExpected = true; }

void StartInProcess(std::string_view script, long double clock, bool graphics) {
  std::vector<ScriptStep> steps;
  std::string error;
  if (!ParseKeyScript(script, steps, error)) {
    ADD_FAILURE() << error;
    // A bad script fails the test but still leaves a backend in place, with no keys.
    steps.clear();
  }
  // Static, so the hook is added once per process however many tests start here.
  static const bool guarded = (AddExitHook(FailUnexpectedEnd), true);
  (void)guarded;
  ResetScreenForTest();
  ResetKeyboardForTest();
  ResetSpeakerForTest();
  backend = std::make_unique<HeadlessBackend>(std::move(steps), clock, BuildDir());
  SetBackend(backend.get());
  started = backend->Now();
  if (graphics) OpenGraphicsScreen();
}

long double InProcessElapsed() { return backend->Now() - started; }
