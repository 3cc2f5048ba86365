// StakBlok in a web page: the page's query string is the command tail, and
// every game is recorded into the replays folder, which the page stores
// beside the score file; ?replay=NAME plays a stored recording back instead.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/program.h"
#include "platform/replay_file.h"
#include "platform/web/backend.h"
#include "shared/printable.h"
#include "command_line.h"
#include "shell/playback.h"
#include "shell/recordings.h"
#include "shell/startup.h"

EM_JS(char*, WebCommandTail, (), { return Module.stakblok.commandTail(); });
EM_JS(char*, WebReplayName, (), { return Module.stakblok.replayName(); });
// At most `limit` bytes of the stored recording `name`, in memory the
// program frees, their count at *length; null when none is stored.
EM_ASYNC_JS(void*, WebStoredRecording, (const char* name, int limit, int* length), {
  return await Module.stakblok.storedRecording(UTF8ToString(name), limit, length);
});
EM_JS(void, WebRefused, (), { Module.stakblok.refused(); });

namespace {

// The desktop's line for a recording it cannot play back, and its status.
[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "stakblok: %s: %s\n", Printable(name).c_str(), why.c_str());
  WebRefused();
  SetExitStatus(2);
  EndProgram();
}

// As the window's --replay: the recording is read whole and its shapes are
// checked before anything is shown, and nothing at all is written.
[[noreturn]] void Replay(WebBackend& backend, const std::string& name) {
  int length = 0;
  char* stored = static_cast<char*>(WebStoredRecording(name.c_str(), static_cast<int>(ReplayMaxFileBytes + 1), &length));
  if (stored == nullptr) Refuse(name, "cannot read it");
  std::vector<ReplayGame> games;
  std::string why;
  backend.QuietConsole(true);
  bool fit = false;
  {
    const std::string bytes(stored, static_cast<std::size_t>(length));
    std::free(stored);
    fit = CheckRecording(bytes, games, why);
  }
  backend.QuietConsole(false);
  if (!fit) Refuse(name, why);
  PlayBack(std::move(games), name, true);
}

}  // namespace

int main() {
  static WebBackend backend;
  SetBackend(&backend);
  char* tail = WebCommandTail();
  SetCommandTail(tail != nullptr ? tail : "");
  std::free(tail);
  if (char* replay = WebReplayName()) {
    const std::string name = replay;
    std::free(replay);
    Replay(backend, name);
  }
  SetRecording(RecordInto::Folder, "", ProgramVersion());
  StartUp();
}
