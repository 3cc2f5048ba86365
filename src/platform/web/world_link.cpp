#include "platform/web/world_link.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "shared/world_limits.h"

// The page's half (world.js): its fetches, and the answers it keeps.
EM_ASYNC_JS(char*, WebAskWorldServer, (), { return await Module.stakblok.worldServer(); });
// "token\nseed\nexpires", in memory the program frees; null when none came.
EM_ASYNC_JS(char*, WebWorldChallenge, (const char* server, double milliseconds), {
  return await Module.stakblok.takeChallenge(UTF8ToString(server), milliseconds);
});
// The page waits `milliseconds` for the answer: the server's longest.
EM_JS(void, WebWorldSend,
      (const char* server, const char* token, const char* name, const char* bytes, int length, const char* tag,
       double milliseconds), {
  Module.stakblok.sendGame(UTF8ToString(server), UTF8ToString(token), UTF8ToString(name),
                           HEAPU8.slice(bytes, bytes + length), UTF8ToString(tag), milliseconds);
});
// The oldest answer's kind (-1: none yet); its tag and reason in memory the
// program frees, its game, total, rank, structure and rank of all in numbers[0..4].
EM_JS(int, WebWorldTakeAnswer, (char** tag, char** reason, double* numbers), {
  return Module.stakblok.takeAnswer(tag, reason, numbers);
});
EM_ASYNC_JS(void, WebWorldDrain, (double milliseconds), { await Module.stakblok.drainGames(milliseconds); });
EM_JS(char*, WebWorldPlayerName, (), { return Module.stakblok.playerName(); });
// The recording's bytes (at most limit + 1) at *bytes, their count at
// *length, and 0; else a one-line reason, in memory the program frees.
EM_ASYNC_JS(char*, WebWorldRecording, (const char* game, int limit, char** bytes, int* length), {
  return await Module.stakblok.fetchRecording(UTF8ToString(game), limit, bytes, length);
});

namespace {

// The kinds as the page holds them, in WorldAnswer::Kind's order.
constexpr WorldAnswer::Kind KindCodes[] = {WorldAnswer::Kind::Entered, WorldAnswer::Kind::Queued,
                                           WorldAnswer::Kind::Refused, WorldAnswer::Kind::NotNow,
                                           WorldAnswer::Kind::Judging};

std::string Taken(char* text) {
  if (text == nullptr) return "";
  std::string taken = text;
  std::free(text);
  return taken;
}

}  // namespace

std::string WebWorldServer() {
  // Not a static's initializer: the page's answer is waited for under
  // asyncify, which is better kept out of an initialization guard.
  static bool asked = false;
  static std::string server;
  if (!asked) {
    server = Taken(WebAskWorldServer());
    asked = true;
  }
  return server;
}

bool WebWorldLink::TakeChallenge(const std::string& server, long double seconds, WorldChallenge& challenge) {
  const std::string lines = Taken(WebWorldChallenge(server.c_str(), static_cast<double>(seconds * 1000.0L)));
  const std::size_t first = lines.find('\n'), second = lines.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  // As the desktop's link reads the server's answer.
  return WorldChallengeFrom(lines.substr(0, first), std::string_view(lines).substr(first + 1, second - first - 1),
                            lines.substr(second + 1), challenge);
}

void WebWorldLink::Send(const std::string& server, const std::string& token, const std::string& name,
                        const std::string& recording, const std::string& tag) {
  WebWorldSend(server.c_str(), token.c_str(), name.c_str(), recording.data(), static_cast<int>(recording.size()),
               tag.c_str(), WorldAnswerWaitSeconds * 1000.0);
}

bool WebWorldLink::TakeAnswer(std::string& tag, WorldAnswer& answer) {
  char* tagText = nullptr;
  char* reason = nullptr;
  double numbers[5] = {};
  const int kind = WebWorldTakeAnswer(&tagText, &reason, numbers);
  if (kind < 0) return false;
  tag = Taken(tagText);
  answer = WorldAnswer{};
  answer.kind = kind < static_cast<int>(std::size(KindCodes)) ? KindCodes[kind] : WorldAnswer::Kind::NotNow;
  // The page has made them whole numbers in range.
  answer.game = static_cast<std::int64_t>(numbers[0]);
  answer.total = static_cast<std::int32_t>(numbers[1]);
  answer.rank = static_cast<int>(numbers[2]);
  answer.structure = static_cast<int>(numbers[3]);
  answer.allRank = static_cast<int>(numbers[4]);
  answer.reason = Taken(reason);
  return true;
}

std::string WebAnswerText(const WorldAnswer& answer, const std::string& line) {
  const int kind = static_cast<int>(std::find(std::begin(KindCodes), std::end(KindCodes), answer.kind) -
                                    std::begin(KindCodes));
  std::string text = std::to_string(kind);
  for (const std::int64_t number : {answer.game, std::int64_t{answer.total}, std::int64_t{answer.rank},
                                    std::int64_t{answer.structure}, std::int64_t{answer.allRank}})
    text += "\n" + std::to_string(number);
  return text + "\n" + line + "\n" + answer.reason;
}

void WebWorldLink::Drain(long double seconds) {
  if (seconds > 0) WebWorldDrain(static_cast<double>(seconds * 1000.0L));
}

std::string WebWorldLink::PlayerName() { return Taken(WebWorldPlayerName()); }

bool FetchWorldRecording(const std::string& game, std::size_t limit, std::string& bytes, std::string& why) {
  bytes.clear();
  char* fetched = nullptr;
  int length = 0;
  const int most = static_cast<int>(std::min<std::size_t>(limit, 1u << 30));
  if (char* reason = WebWorldRecording(game.c_str(), most, &fetched, &length)) {
    why = Taken(reason);
    return false;
  }
  bytes.assign(fetched, static_cast<std::size_t>(length));
  std::free(fetched);
  return true;
}
