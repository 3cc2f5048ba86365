// StakBlok: the program's own options, the backend, then the game.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/headless/headless.h"
#include "platform/posix/drive_search.h"
#include "platform/posix/file_store.h"
#include "platform/posix/screenshot.h"
#include "platform/program.h"
#include "platform/sdl/window.h"
#include "platform/tone_log.h"
#include "recording/replay_file.h"
#include "shared/printable.h"
#include "shared/verdict_fields.h"
#include "command_line.h"
#include "shell/playback.h"
#include "shell/recordings.h"
#include "shell/startup.h"
#include "shell/world_games.h"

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

// A regular file only, without waiting on a FIFO in its place, and no more
// than a recording can hold (one byte more tells a file too large): read
// as the game reads the files it keeps.
bool ReadRecording(const std::string& path, std::string& bytes) {
  int error = 0;
  return PosixFileStore().Read(path, ReplayMaxFileBytes, bytes, error) == StoredRead::Read;
}

// The one place that knows the backends. On failure, nullptr, a one-line
// message and the exit status.
std::unique_ptr<Backend> MakeBackend(const CommandLine& line, std::string& error, int& status) {
  if (line.headless) {
    std::vector<ScriptStep> script;
    if (!line.keysFile.empty()) {
      std::ifstream in(FromStart(line.keysFile), std::ios::binary);
      if (!in) {
        error = "cannot read key script " + line.keysFile;
        status = 2;
        return nullptr;
      }
      std::stringstream text;
      text << in.rdbuf();
      std::string why;
      if (!ParseKeyScript(text.str(), script, why)) {
        error = line.keysFile + ": " + why;
        status = 2;
        return nullptr;
      }
    }
    auto headless = std::make_unique<HeadlessBackend>(std::move(script), line.clockStart, startDirectory);
    if (!line.verifyFile.empty()) headless->QuietConsole();
    return headless;
  }
  WindowOptions options;
  options.fullscreen = line.fullscreen;
  std::unique_ptr<Backend> window = CreateWindowBackend(options, error);
  if (window == nullptr) status = 1;
  return window;
}

// With --verdict-fields, a recording refused before it is played says so
// on standard output too, as a line a program reads.
void SayRefusedAsFields(const CommandLine& line, const std::string& why) {
  if (!line.verdictFields) return;
  VerdictFields refused;
  refused.reason = why;
  std::printf("%s\n", FormatVerdictFields(refused).c_str());
}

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

  // A recording to play back is read whole and checked first: a bad one is
  // said in one line, and nothing is started or written.
  const std::string playbackName = !line.verifyFile.empty() ? line.verifyFile : line.replayFile;
  const std::string shownName = Printable(playbackName);
  std::vector<ReplayGame> games;
  if (!line.driveDirectory.empty()) SetDriveRoot(FromStart(line.driveDirectory));
  if (!playbackName.empty()) {
    std::string bytes;
    if (!ReadRecording(FromStart(playbackName), bytes)) {
      std::fprintf(stderr, "stakblok: %s: cannot read it\n", shownName.c_str());
      SayRefusedAsFields(line, "cannot read it");
      return 2;
    }
    // The shapes are checked before a window opens, on a backend that
    // shows nothing.
    HeadlessBackend check({}, 0, startDirectory);
    check.QuietConsole();
    SetBackend(&check);
    const bool fit = ReadRecordingToPlay(bytes, games, error);
    SetBackend(nullptr);
    if (!fit) {
      std::fprintf(stderr, "stakblok: %s: %s\n", shownName.c_str(), error.c_str());
      SayRefusedAsFields(line, error);
      return 2;
    }
  }

  // A game of the outbox sent by hand: nothing is played.
  if (!line.submitFile.empty()) {
    HeadlessBackend submit({}, 0, startDirectory);
    submit.QuietConsole();
    submit.UseWorldServer(line.server, false);
    SetBackend(&submit);
    SetWorldGames(line.server, line.name);
    const int status = SubmitOutboxFile(FromStart(line.submitFile), Printable(line.submitFile));
    std::fflush(stdout);
    SetBackend(nullptr);
    return status;
  }

  int status = 0;
  backend = MakeBackend(line, error, status);
  if (backend == nullptr) {
    std::fprintf(stderr, "stakblok: %s\n", error.c_str());
    return status;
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
  SetCommandTail(line.tail);
  if (!games.empty()) PlayBack(std::move(games), playbackName, !line.replayFile.empty(), line.verdictFields);
  if (!line.recordFile.empty()) SetRecording(RecordInto::File, FromStart(line.recordFile), ProgramVersion());
  else SetRecording(line.headless ? RecordInto::Nothing : RecordInto::Folder, "", ProgramVersion());
  if (line.seedGiven) SetNextGameRandomState(line.seed);
  // Every backend here is a POSIX one; the link asks for the first
  // challenge at once, while the welcome is shown.
  if (!line.server.empty()) {
    static_cast<PosixBackend*>(backend.get())->UseWorldServer(line.server, true);
    SetWorldGames(line.server, line.name);
  }
  StartUp();
}
