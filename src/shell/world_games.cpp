#include "shell/world_games.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "game/next_shape.h"
#include "platform/file_store.h"
#include "platform/platform.h"
#include "platform/world_link.h"
#include "recording/replay_file.h"
#include "scores/high_score_entry.h"
#include "scores/score_place.h"
#include "shared/printable.h"
#include "shared/world_limits.h"
#include "shared/world_name.h"

namespace {

// How long the program's end waits for the games sent to be answered; what
// is not answered by then stays in the outbox for the next start.
constexpr long double EndDrainSeconds = 5;
// --submit has nothing else to do: it waits longer than the link itself.
constexpr long double SubmitDrainSeconds = WorldAnswerWaitSeconds + 15;
constexpr const char* OutboxMagic = "stakblok outbox 1";
constexpr std::size_t OutboxHeaderMaxBytes = 1024;

struct WorldGames {
  std::string server;
  std::string name;  // --name
  bool outboxSent = false;
  bool playing = false;  // a game from `challenge` is being played
  // Belongs to the game in play only while `playing` is true.
  WorldChallenge challenge;
};
WorldGames world;

// The ending alone is not enough: ".sbo" is refused, "a.sbo" accepted.
bool IsOutboxName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".sbo") == 0;
}

// 1st, 2nd, 3rd, 4th, ... 11th, 12th, 13th, ... 21st.
std::string Ordinal(int n) {
  const int tens = n % 100, units = n % 10;
  const char* ending = tens >= 11 && tens <= 13 ? "th"
                       : units == 1                ? "st"
                       : units == 2                ? "nd"
                       : units == 3                ? "rd"
                                                   : "th";
  return std::to_string(n) + ending;
}

void PrintAnswers() {
  WorldLink* link = World();
  std::string tag;
  WorldAnswer answer;
  while (link != nullptr && link->TakeAnswer(tag, answer)) {
    std::fprintf(stderr, "stakblok: %s\n", WorldAnswerLine(answer).c_str());
    // Answered for good: entered, or its token or game will never do.
    if (WorldAnswerSettles(answer)) Files().Remove(tag);
  }
}

// The program ends: what was sent gets a little time to be answered.
void FinishAtEnd() {
  if (WorldLink* link = World()) {
    link->Drain(EndDrainSeconds);
    PrintAnswers();
  }
}

void SendOutbox() {
  const std::string folder = OutboxFolder();
  std::vector<std::string> names;
  if (!Files().List(folder, names)) return;
  for (const std::string& name : names) {
    if (!IsOutboxName(name)) continue;
    std::string bytes;
    int error = 0;
    OutboxGame game;
    // Another server's games wait for it; a file that is not ours is left.
    if (Files().Read(folder + name, OutboxHeaderMaxBytes + ReplayMaxFileBytes, bytes, error) != StoredRead::Read ||
        !ParseOutboxFile(bytes, game) || game.server != world.server)
      continue;
    // Sent even when its challenge has expired by now: the server answers
    // a game it took long ago with what became of it, and refuses one it
    // never saw.
    World()->Send(game.server, game.token, game.name, game.recording, folder + name);
  }
}

// Written whole before it is sent, so that a game the program's end cuts
// off is sent at the next start. false when it could not be kept.
bool KeepInOutbox(const OutboxGame& game, const std::string& file, std::string& path) {
  const std::string folder = OutboxFolder();
  int error = 0;
  // OutboxFolder ends in "/", which is cut off for MakeFolder.
  if (!Files().MakeFolder(folder.substr(0, folder.size() - 1), true, error)) {
    std::fprintf(stderr, "stakblok: cannot make the outbox %s: %s\n", Printable(folder).c_str(), std::strerror(error));
    return false;
  }
  // The recording's four-character ending gives way to the outbox's: 20261223-141502-s3-643.sbr is
  // kept as 20261223-141502-s3-643.sbo.
  const std::string base = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
  const std::string bytes = OutboxFileBytes(game);
  path = folder + base + ".sbo";
  bool kept = Files().Write(path, bytes, false, error);
  // Only a name already taken is worth another try, with -2 up to -99 before the ending; any other
  // error stops the loop at once and is reported below.
  for (int n = 2; !kept && error == EEXIST && n < 100; ++n) {
    path = folder + base + "-" + std::to_string(n) + ".sbo";
    kept = Files().Write(path, bytes, false, error);
  }
  if (!kept)
    std::fprintf(stderr, "stakblok: cannot keep the game in the outbox %s: %s\n", Printable(path).c_str(),
                 std::strerror(error));
  return kept;
}

}  // namespace

std::string WorldAnswerLine(const WorldAnswer& answer) {
  switch (answer.kind) {
    case WorldAnswer::Kind::Entered:
      return "game " + std::to_string(answer.game) + " entered the world tables: rank " + std::to_string(answer.rank) +
             (answer.structure > 0 ? " of structure " + std::to_string(answer.structure) : std::string()) +
             (answer.structure > 0 && answer.allRank > 0 ? ", " + Ordinal(answer.allRank) + " of all" : std::string()) +
             ", total " + std::to_string(answer.total);
    case WorldAnswer::Kind::Queued:
      return "game " + std::to_string(answer.game) +
             " queued for the world tables; it stays in the outbox until it is verified";
    case WorldAnswer::Kind::Refused:
      return "the world server refused the game: " + Printable(answer.reason);
    case WorldAnswer::Kind::Judging:
      return "the game is still being judged; it stays in the outbox and its answer is asked for at the next start";
    case WorldAnswer::Kind::NotNow:
      break;
  }
  return "the game could not be sent: " + Printable(answer.reason) + "; it stays in the outbox for the next start";
}

std::string OutboxFolder() { return ScoreFileDirectory() + OutboxFolderName; }

std::string OutboxFileBytes(const OutboxGame& game) {
  return std::string(OutboxMagic) + "\nserver " + game.server + "\ntoken " + game.token + "\nexpires " + game.expires +
         "\nname " + game.name + "\n\n" + game.recording;
}

// Accepts just the layout OutboxFileBytes writes, with the four fields in that order. On false,
// `game` may be partly filled and must not be used.
bool ParseOutboxFile(const std::string& bytes, OutboxGame& game) {
  game = OutboxGame{};
  // The first blank line ends the header, so the recording after it may hold blank lines of its
  // own.
  const std::size_t end = bytes.find("\n\n");
  if (end == std::string::npos || end > OutboxHeaderMaxBytes) return false;
  std::string* fields[] = {&game.server, &game.token, &game.expires, &game.name};
  const char* keys[] = {"server ", "token ", "expires ", "name "};
  std::size_t at = bytes.find('\n');
  // Compares the whole first line, so a longer one that merely begins with the magic is refused
  // too.
  if (bytes.compare(0, at, OutboxMagic) != 0) return false;
  for (int i = 0; i < 4; ++i) {
    const std::size_t next = bytes.find('\n', at + 1);
    if (next == std::string::npos || next > end + 1) return false;
    const std::string line = bytes.substr(at + 1, next - at - 1);
    const std::size_t keyLength = std::strlen(keys[i]);
    if (line.compare(0, keyLength, keys[i]) != 0) return false;
    *fields[i] = line.substr(keyLength);
    at = next;
  }
  // `at` is now the newline that ends the name line. It equals `end` only if the blank line
  // follows directly; a fifth header line would leave it short of `end`, and the file is refused.
  if (at != end) return false;
  game.recording = bytes.substr(end + 2);
  WorldServer server;
  std::string why;
  return ParseWorldServer(game.server, server, why) && !game.token.empty() && IsWorldName(game.name) &&
         !game.recording.empty();
}

void SetWorldGames(const std::string& server, const std::string& name) {
  world.server = server;
  world.name = name;
  if (!server.empty()) AddExitHook(FinishAtEnd);
}

bool StartWorldGame() {
  world.playing = false;
  // The tables refuse a game whose shapes are forced: no challenge is spent
  // on it, and it stays local.
  if (CommandLineShape() != 0) return false;
  WorldLink* link = world.server.empty() ? nullptr : World();
  if (link == nullptr || !link->TakeChallenge(world.server, ChallengeWaitSeconds, world.challenge)) return false;
  SetRandomState(world.challenge.seed);
  // A name typed at an earlier game's entry is not this game's.
  TakeTypedName();
  world.playing = true;
  return true;
}

void FinishWorldGame(const std::string& recording, const std::string& file) {
  if (!world.playing) return;
  // A second call for the same game returns at the test above, so one challenge yields at most one
  // outbox file.
  world.playing = false;
  OutboxGame game{world.server, world.challenge.token, world.challenge.expires, TakeTypedName(), recording};
  // Each candidate has to pass IsWorldName, so a typed name that does not qualify falls through to
  // --name just as an empty one does.
  if (!IsWorldName(game.name)) game.name = world.name;
  if (!IsWorldName(game.name)) game.name = World()->PlayerName();
  if (!IsWorldName(game.name)) {
    std::fputs("stakblok: the game is not sent to the world server: it has no name (--name NAME)\n", stderr);
    return;
  }
  std::string path;
  // A game that could not be written is not sent either, since the answer's tag has to name an
  // existing file.
  if (KeepInOutbox(game, file, path)) World()->Send(game.server, game.token, game.name, game.recording, path);
}

// Leaves `playing` and the typed name as they are, so FinishWorldGame can still complete the game
// afterwards.
bool WorldGameInProgress(const std::string& recording, const std::string& givenName, std::string& outbox) {
  if (!world.playing) return false;
  OutboxGame game{world.server, world.challenge.token, world.challenge.expires, world.name, recording};
  if (!IsWorldName(game.name)) game.name = givenName;
  if (!IsWorldName(game.name)) return false;
  outbox = OutboxFileBytes(game);
  return true;
}

void WorldGamesAtMenu() {
  if (world.server.empty() || World() == nullptr) return;
  if (!world.outboxSent) {
    // Set before sending and never cleared: at later visits to the menu the same files may still
    // await answers and would go out twice. Games finished in this run are sent by
    // FinishWorldGame.
    world.outboxSent = true;
    SendOutbox();
  }
  PrintAnswers();
}

int SubmitOutboxFile(const std::string& path, const std::string& shownName) {
  std::string bytes;
  int error = 0;
  OutboxGame game;
  WorldLink* link = World();
  if (link == nullptr) return 2;
  if (Files().Read(path, OutboxHeaderMaxBytes + ReplayMaxFileBytes, bytes, error) != StoredRead::Read ||
      !ParseOutboxFile(bytes, game)) {
    std::fprintf(stderr, "stakblok: %s: not an outbox file\n", shownName.c_str());
    return 2;
  }
  if (game.server != world.server) {
    std::fprintf(stderr, "stakblok: %s: its challenge is from %s\n", shownName.c_str(), Printable(game.server).c_str());
    return 2;
  }
  if (!world.name.empty()) game.name = world.name;
  link->Send(game.server, game.token, game.name, game.recording, path);
  link->Drain(SubmitDrainSeconds);
  std::string tag;
  WorldAnswer answer;
  // Sent, and no answer by now: the server may still be judging it.
  if (!link->TakeAnswer(tag, answer)) answer.kind = WorldAnswer::Kind::Judging;
  std::printf("%s: %s\n", shownName.c_str(), WorldAnswerLine(answer).c_str());
  if (WorldAnswerSettles(answer)) Files().Remove(path);
  switch (answer.kind) {
    case WorldAnswer::Kind::Entered:
    case WorldAnswer::Kind::Queued: return 0;
    case WorldAnswer::Kind::Refused: return 1;
    case WorldAnswer::Kind::Judging:
    case WorldAnswer::Kind::NotNow: break;
  }
  return 2;
}
