// The games played for a world server's tables (--server): the menu's game
// played from a challenge's seed, kept in the outbox until the server has
// answered, sent in the background, and what the server said printed on
// the console. Nothing on the game's screens changes.
#pragma once

#include <cstdint>
#include <string>

struct WorldAnswer;

// The outbox: a folder beside the replays folder, private to the player
// (each file holds a token that lets its game in), one file per game not
// yet answered.
inline constexpr const char* OutboxFolderName = "outbox/";
std::string OutboxFolder();

// One outbox file: where the game goes, under what, and the recording (the
// game alone, as the replays folder keeps it).
struct OutboxGame {
  std::string server;  // WorldServerUrl's spelling
  std::string token;
  std::string expires;  // RFC 3339, as the server gave it
  std::string name;
  std::string recording;
};
std::string OutboxFileBytes(const OutboxGame& game);
bool ParseOutboxFile(const std::string& bytes, OutboxGame& game);

// The server and the --name of this run (the server as WorldServerUrl
// spells it, "" for none). Call it after SetRecording, so that a game cut
// off by the program's end is saved before the end sends what is waiting.
void SetWorldGames(const std::string& server, const std::string& name);

// The menu's item 1 is about to play a game: with a server set, a
// challenge is taken (waiting at most ChallengeWaitSeconds) and the random
// state set from its seed. false when the game is a local one.
inline constexpr long double ChallengeWaitSeconds = 2;
bool StartWorldGame();
// The game started by StartWorldGame has ended, recorded as `recording`
// (`file`: the name the replays folder gives it): kept in the outbox and
// sent, under the name typed at the high-score entry, else --name, else
// the link's; without a name it is not sent.
void FinishWorldGame(const std::string& recording, const std::string& file);

// The outbox file of the world game in play, were it cut off now as
// `recording`, under --name or else `givenName`; false when no world game
// is in play or it has no name. Nothing is written or sent.
bool WorldGameInProgress(const std::string& recording, const std::string& givenName, std::string& outbox);

// The menu is shown: the first time, the outbox's games for this server are
// sent again; every time, the answers that have come are printed. A game
// leaves the outbox once the server's answer settles it: entered, or
// refused by the server itself. Queued, still being judged, not reached,
// or answered by anything but the server (a proxy's page), it stays.
void WorldGamesAtMenu();

// One line for the console, and the web page's answer line: what became of
// a game, every text from the server made printable.
std::string WorldAnswerLine(const WorldAnswer& answer);

// --submit FILE: the outbox file sent to the server set, under its own
// name or --name; its answer printed, the file removed when the answer
// settles it. The exit status: 0 entered or queued, 1 refused, 2 not
// reached, still being judged, or no outbox file.
int SubmitOutboxFile(const std::string& path, const std::string& shownName);
