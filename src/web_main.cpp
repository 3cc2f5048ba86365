// StakBlok in a web page: the page's query string is the command tail, and
// every game is recorded into the replays folder beside the score file, both
// in the page's storage; ?replay=NAME plays a stored recording back instead,
// ?opened=NAME a file the player opened on the page (kept apart, in the
// opened folder), and ?game=ID the world server's recording of its game ID.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/file_store.h"
#include "platform/program.h"
#include "platform/web/backend.h"
#include "platform/web/world_link.h"
#include "recording/replay_file.h"
#include "scores/score_file.h"
#include "shared/printable.h"
#include "shared/structure_names.h"
#include "shared/world_name.h"
#include "command_line.h"
#include "game/next_shape.h"
#include "shell/playback.h"
#include "shell/recordings.h"
#include "shell/startup.h"
#include "shell/world_games.h"

EM_JS(char*, WebCommandTail, (), { return Module.stakblok.commandTail(); });
EM_JS(char*, WebReplayName, (), { return Module.stakblok.replayName('replay'); });
EM_JS(char*, WebOpenedName, (), { return Module.stakblok.replayName('opened'); });
EM_JS(char*, WebWorldGame, (), { return Module.stakblok.worldGame(); });
EM_JS(void, WebRefused, (), { Module.stakblok.refused(); });
EM_JS(void, WebStaysLocal, (), { Module.stakblok.staysLocal(); });
EM_JS(void, WebKeepGame, (const char* name, const char* bytes, int length, const char* outbox, int outboxLength), {
  Module.stakblok.keepGame(UTF8ToString(name), HEAPU8.slice(bytes, bytes + length),
                           outboxLength > 0 ? HEAPU8.slice(outbox, outbox + outboxLength) : null);
});

namespace {

// Where the page keeps the one file the player last opened on it: not
// among the recordings, whose newest few the game keeps.
constexpr const char* OpenedFolderName = "opened/";

// The desktop's line for a recording it cannot play back, and its status.
[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "stakblok: %s: %s\n", Printable(name).c_str(), why.c_str());
  WebRefused();
  SetExitStatus(2);
  EndProgram();
}

// A game's number as the server gives them: 1 to 18 digits.
bool IsGameNumber(const std::string& game) {
  return !game.empty() && game.size() <= 18 && game.find_first_not_of("0123456789") == std::string::npos;
}

// As the window's --replay: the recording is read whole and its shapes are
// checked before anything is shown, and nothing at all is written. The
// page's games are recorded beside the score file, which on the page is in
// the game's folder, where the program runs (`folder` one in it); a world
// game is the server's.
[[noreturn]] void Replay(WebBackend& backend, const std::string& name, const std::string& folder, bool fromWorld) {
  std::vector<ReplayGame> games;
  std::string why = "cannot read it";
  bool fit = false;
  {
    // Its bytes are let go before the playback, which never returns.
    std::string bytes;
    int error = 0;
    bool read = false;
    if (!fromWorld)
      read = IsRecordingName(name) &&
             Files().Read(folder + name, ReplayMaxFileBytes, bytes, error) == StoredRead::Read;
    else if (!IsGameNumber(name))
      why = "no game has that number";
    else
      read = FetchWorldRecording(name, ReplayMaxFileBytes, bytes, why);
    if (read) {
      backend.QuietConsole(true);
      fit = ReadRecordingToPlay(bytes, games, why);
      backend.QuietConsole(false);
    }
  }
  const std::string shown = fromWorld ? "game " + name : name;
  if (!fit) Refuse(shown, why);
  PlayBack(std::move(games), shown, true);
}

}  // namespace

// Asked by the page as the tab is hidden or closed, between two of the
// program's waits: the game in play, if any, handed over at once as the
// program's end would save it (keep.js stores it, and a later visit keeps
// it as a recording should this tab not come back), with its outbox file
// when it is a world game (under `fieldName`, the page's name field, as a
// game in play has had no entry yet). Nothing here waits.
extern "C" EMSCRIPTEN_KEEPALIVE int StakBlokGameInProgress(const char* fieldName) {
  std::string bytes, name, outbox;
  if (!GameInProgress(bytes, name)) return 0;
  WorldGameInProgress(bytes, fieldName != nullptr ? fieldName : "", outbox);
  WebKeepGame(name.c_str(), bytes.data(), static_cast<int>(bytes.size()), outbox.data(),
              static_cast<int>(outbox.size()));
  return 1;
}

// --- The game's own rules, for the page's scripts ---------------------------
// So that the page words and judges nothing itself: each answer a text in
// one buffer, which the page reads at once (UTF8ToString) and the next call
// overwrites; bytes and names are handed over with their length.
namespace {

const char* Answered(std::string text) {
  static std::string answer;
  answer = std::move(text);
  return answer.c_str();
}

std::string_view Handed(const char* bytes, int length) {
  return bytes != nullptr && length > 0 ? std::string_view(bytes, static_cast<std::size_t>(length))
                                        : std::string_view();
}

}  // namespace

extern "C" {

// The structures a game is played on, 1 to this (the world tables' list).
EMSCRIPTEN_KEEPALIVE int StakBlokStructureCount() { return StructureCount; }

// 1 when the name field's name goes to the world tables.
EMSCRIPTEN_KEEPALIVE int StakBlokIsWorldName(const char* name, int length) {
  return IsWorldName(Handed(name, length)) ? 1 : 0;
}

// Why a file of `size` bytes is no score file, or "": a file of another
// size is not even read.
EMSCRIPTEN_KEEPALIVE const char* StakBlokScoreSizeFault(double size) {
  // A file's size is a whole number below 2^53; anything else is taken as 0.
  return Answered(ScoreFileSizeFault(size >= 0 && size <= 9007199254740991.0 ? static_cast<std::uint64_t>(size) : 0));
}

// Why these bytes are no score file the game reads, or "".
EMSCRIPTEN_KEEPALIVE const char* StakBlokScoreFileFault(const char* bytes, int length) {
  return Answered(ScoreFileFault(Handed(bytes, length)));
}

// Why a file of `size` bytes is too large to be a recording, or "".
EMSCRIPTEN_KEEPALIVE const char* StakBlokRecordingSizeFault(double size) {
  // Beyond 2^53 is too large all the same.
  return Answered(RecordingSizeFault(size >= 0 && size <= 9007199254740991.0 ? static_cast<std::uint64_t>(size)
                                                                             : UINT64_MAX));
}

// A recording's first game as the list of recordings shows it: structure,
// total and speed, a line each; "" for a file that is no recording.
EMSCRIPTEN_KEEPALIVE const char* StakBlokRecordingSummary(const char* bytes, int length) {
  RecordingSummary summary;
  if (!RecordingSummaryOf(Handed(bytes, length), summary)) return Answered("");
  return Answered(std::to_string(summary.structure) + "\n" + std::to_string(summary.total) + "\n" +
                  Printable(summary.speed));
}

// What became of a game sent, from the reply's HTTP status and the fields
// of its body (`ours`: a JSON object; NaN for a number the body lacks):
// WebAnswerText's lines, the shown one the console's.
EMSCRIPTEN_KEEPALIVE const char* StakBlokWorldAnswer(int httpStatus, int ours, const char* status, int statusLength,
                                                     const char* reason, int reasonLength, const char* error,
                                                     int errorLength, double game, double total, double rank,
                                                     double structure, double allRank) {
  WorldReply reply;
  reply.ours = ours != 0;
  reply.status = Handed(status, statusLength);
  reply.reason = Handed(reason, reasonLength);
  reply.error = Handed(error, errorLength);
  reply.game = WorldReplyNumber(game);
  reply.total = WorldReplyNumber(total);
  reply.rank = WorldReplyNumber(rank);
  reply.structure = WorldReplyNumber(structure);
  reply.allRank = WorldReplyNumber(allRank);
  const WorldAnswer answer = WorldAnswerOf(httpStatus, reply);
  return Answered(WebAnswerText(answer, WorldAnswerLine(answer)));
}

// The same for a game whose reply never came: the wait for it ran out, or
// the server could not be reached.
EMSCRIPTEN_KEEPALIVE const char* StakBlokWorldSilence(int waitRanOut) {
  const WorldAnswer answer = WorldAnswerWithout(waitRanOut != 0 ? WorldSilence::WaitRanOut : WorldSilence::Unreachable);
  return Answered(WebAnswerText(answer, WorldAnswerLine(answer)));
}

}  // extern "C"

int main() {
  static WebBackend backend;
  SetBackend(&backend);
  char* tail = WebCommandTail();
  SetCommandTail(tail != nullptr ? tail : "");
  std::free(tail);
  if (char* replay = WebReplayName()) {
    const std::string name = replay;
    std::free(replay);
    Replay(backend, name, ReplayFolderName, false);
  }
  if (char* opened = WebOpenedName()) {
    const std::string name = opened;
    std::free(opened);
    Replay(backend, name, OpenedFolderName, false);
  }
  if (char* game = WebWorldGame()) {
    const std::string number = game;
    std::free(game);
    Replay(backend, number, "", true);
  }
  SetRecording(RecordInto::Folder, "", ProgramVersion());
  // Served by a world server, the menu's games are played for its tables,
  // under the name typed at the entry or else the page's name field.
  WorldServer server;
  std::string why;
  if (ParseWorldServer(WebWorldServer(), server, why)) {
    SetWorldGames(WorldServerUrl(server), "");
    // Said before the first game: its shapes are forced, the tables would
    // refuse it (StartWorldGame takes no challenge for it).
    if (CommandLineShape() != 0) WebStaysLocal();
  }
  StartUp();
}
