// The world server a player asked for (stakblok --server URL, or the web
// page that the server itself serves): challenges taken and recorded games
// sent. The backend only talks to the server; what is sent, when, and what
// is kept until the server has answered belongs to the shell
// (shell/world_games.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// POST /api/challenges: the random state a game must start from, and the
// single-use token that lets its recording in.
struct WorldChallenge {
  std::string token;
  std::uint64_t seed = 0;
  std::string expires;  // RFC 3339, as the server said it
};

// What became of a game sent.
struct WorldAnswer {
  enum class Kind {
    Entered,  // verified and in the tables: game, total, rank (in the table of structure)
    Queued,   // taken; a worker will verify it: game (asked again later for its verdict)
    Refused,  // the server will never take it: reason (the server's line)
    NotNow,   // not reached, or the server's own fault: send it again later
    Judging,  // sent, but no verdict yet: sent again later, it is told the first sending's
  };
  Kind kind = Kind::NotNow;
  std::int64_t game = 0;
  std::int32_t total = 0;
  int rank = 0;
  int structure = 0;   // 0 where the server did not say
  int allRank = 0;     // in the table of all structures; 0 where the server did not say
  std::string reason;  // Refused: the server's one line; NotNow: why not
};

// A game still in the outbox: whether this answer settles it (entered or
// refused for good), so that it may go.
bool WorldAnswerSettles(const WorldAnswer& answer);

// The server's reply to a game sent, as its body says it. Each platform
// reads the body its own way (the desktop with its JSON parser, the page
// with the browser's); what the reply means is WorldAnswerOf's alone.
struct WorldReply {
  // The body is a JSON object sent as application/json: the server's own
  // answers are, a proxy's page is not.
  bool ours = false;
  // The strings of those names; "" where the body has none.
  std::string status, reason, error;
  // The whole numbers of those names; absent where the body has none, or
  // something else under the name.
  std::optional<std::int64_t> game, total, rank, structure, allRank;
};

// What became of a game, from the HTTP status of the reply and its body.
// Only the server's own answers settle a game; anything else (a proxy's
// page among them) is NotNow, to be sent again. A number out of the range
// the answer keeps it in is taken as unsaid, and the reason is cut to one
// short line's worth.
WorldAnswer WorldAnswerOf(int httpStatus, const WorldReply& reply);

// A number of a body read as doubles (the page's JSON.parse): whole, and no
// larger than a double holds exactly; absent otherwise (NaN among them).
std::optional<std::int64_t> WorldReplyNumber(double value);

// Why no reply came to a game sent.
enum class WorldSilence {
  WaitRanOut,   // the game went, and the wait for its verdict ran out first
  Closed,       // the connection closed without a reply
  Unreachable,  // no connection at all
};
// The answer for it: Judging when the wait ran out (the server may still be
// judging the game, and the next sending hears what became of it), NotNow
// with the reason otherwise.
WorldAnswer WorldAnswerWithout(WorldSilence silence);

class WorldLink {
 public:
  virtual ~WorldLink() = default;
  // A challenge from `server` (http[s]://host[:port][/path]), waiting at most
  // `seconds`; false when none came in that time.
  virtual bool TakeChallenge(const std::string& server, long double seconds, WorldChallenge& challenge) = 0;
  // POST /api/games?token=&name= with the recording, in the background: the
  // game goes on at once, and the answer comes out of TakeAnswer later,
  // under `tag`.
  virtual void Send(const std::string& server, const std::string& token, const std::string& name,
                    const std::string& recording, const std::string& tag) = 0;
  // One answer that has come (oldest first); false when none has.
  virtual bool TakeAnswer(std::string& tag, WorldAnswer& answer) = 0;
  // Waits at most `seconds` for every game sent to be answered.
  virtual void Drain(long double seconds) = 0;
  // The name a game is sent under when none was typed at the high-score
  // entry and none given on the command line (the web page's name field);
  // "" when there is none.
  virtual std::string PlayerName() { return ""; }
};

// The current backend's link (Backend::World); nullptr when no server is
// set.
WorldLink* World();

// A server's address as --server takes it: http:// or https://, a host (a
// name, an IPv4 address or an [IPv6] one), an optional :port and an
// optional path prefix, for a server behind a proxy at a sub-path.
struct WorldServer {
  bool https = false;
  std::string host;    // without an IPv6 address's brackets
  int port = 0;        // the scheme's own when the address gives none
  std::string prefix;  // "" or "/path", no "/" at its end
};
// false with a one-line reason for anything else (a query, a user, a
// fragment, a blank...).
bool ParseWorldServer(std::string_view url, WorldServer& server, std::string& why);
// The address in one spelling: what the outbox notes and compares.
std::string WorldServerUrl(const WorldServer& server);

// Whether a challenge's expiry (RFC 3339, as the server gives it) has
// passed on this machine's clock; one that cannot be read has.
bool WorldTokenExpired(std::string_view expires);
// The seconds since the epoch of an RFC 3339 time; false when it is none.
bool Rfc3339Seconds(std::string_view text, std::int64_t& seconds);

// A challenge from the fields of the server's answer: a token that goes on
// one line of the outbox file and into a query (1 to 256 printable
// characters, no blanks), a seed of 16 lowercase hex digits, an expiry that
// can be read. false, and nothing to play from, otherwise.
bool WorldChallengeFrom(const std::string& token, std::string_view seed, const std::string& expires,
                        WorldChallenge& challenge);
