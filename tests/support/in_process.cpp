#include "support/in_process.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "support/headless_run.h"

namespace {
std::unique_ptr<HeadlessBackend> backend;
long double started = 0;
}  // namespace

void StartInProcess(std::string_view script, long double clock, bool graphics) {
  std::vector<ScriptStep> steps;
  std::string error;
  if (!ParseKeyScript(script, steps, error)) {
    ADD_FAILURE() << error;
    steps.clear();
  }
  ResetScreenForTest();
  ResetKeyboardForTest();
  ResetSpeakerForTest();
  backend = std::make_unique<HeadlessBackend>(std::move(steps), clock, BuildDir());
  SetBackend(backend.get());
  started = backend->Now();
  if (graphics) OpenGraphicsScreen();
}

long double InProcessElapsed() { return backend->Now() - started; }
