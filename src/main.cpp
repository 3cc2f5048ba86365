// StakBlok: the program's own options, the backend, then the game.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/headless.h"
#include "platform/program.h"
#include "platform/run_shell.h"
#include "platform/screenshot.h"
#include "platform/sdl_window.h"
#include "platform/tone_log.h"
#include "shell/command_line.h"
#include "shell/startup.h"

namespace {

std::string startDirectory;
std::string screenshotPath;
std::unique_ptr<Backend> backend;

// Files named on the command line are taken relative to where the program
// was started, even after the data-directory search has changed directory.
std::string FromStart(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return startDirectory + "/" + path;
}

void WriteScreenshot() {
  if (!WritePagePng(screenshotPath, 0)) std::fprintf(stderr, "stakblok: cannot write screenshot %s\n", screenshotPath.c_str());
}

void OnSignal(int) { RequestEnd(); }

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  switch (ParseCommandLine(argc, argv, line, error)) {
    case CommandLineOutcome::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLineOutcome::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLineOutcome::Error:
      std::fprintf(stderr, "stakblok: %s\nTry 'stakblok --help' for more information.\n", error.c_str());
      return 2;
    case CommandLineOutcome::Run:
      break;
  }
  char* cwd = getcwd(nullptr, 0);
  startDirectory = cwd != nullptr ? cwd : ".";
  std::free(cwd);

  if (line.headless) {
    std::vector<ScriptStep> script;
    if (!line.keysFile.empty()) {
      std::ifstream in(FromStart(line.keysFile), std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "stakblok: cannot read key script %s\n", line.keysFile.c_str());
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      if (!ParseKeyScript(text.str(), script, error)) {
        std::fprintf(stderr, "stakblok: %s: %s\n", line.keysFile.c_str(), error.c_str());
        return 2;
      }
    }
    backend = std::make_unique<HeadlessBackend>(std::move(script), line.clockStart, startDirectory);
  } else {
    WindowOptions options;
    options.fullscreen = line.fullscreen;
    backend = CreateWindowBackend(options, error);
    if (backend == nullptr) {
      std::fprintf(stderr, "stakblok: %s\n", error.c_str());
      return 1;
    }
  }
  SetBackend(backend.get());

  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (!line.screenshotFile.empty()) {
    screenshotPath = FromStart(line.screenshotFile);
    AddExitHook(WriteScreenshot);
  }
  if (!line.tonesFile.empty()) OpenToneLog(FromStart(line.tonesFile), backend->Now());
  if (!line.driveDirectory.empty()) SetDriveRoot(FromStart(line.driveDirectory));
  SetCommandTail(line.tail);
  StartUp();
}
