// The world server's answer to a game sent: the reply's fields judged (as
// both the desktop and the web page hand them over), and the desktop's
// reading of the body into them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/posix/world_link.h"

namespace {

WorldReply Ours(const char* status = "") {
  WorldReply reply;
  reply.ours = true;
  reply.status = status;
  return reply;
}

TEST(WorldAnswerOf, AnEnteredGameKeepsTheRanksAndStructureTheGameCanHave) {
  struct Case {
    const char* body;
    int rank, structure, allRank;
  };
  const Case cases[] = {
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": 3, "allRank": 5})", 2, 3, 5},
      // An older server's, which says neither.
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2})", 2, 0, 0},
      // No structure of the game's, and no rank at all.
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": 9, "allRank": -4})", 2, 0, 0},
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": "3", "allRank": 1.5})", 2, 0, 0},
      // Past what the answer holds: unsaid, not wrapped round into range.
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 4294967298, "structure": 4294967299})", 0, 0, 0},
      {R"({"game": 7, "status": "entered", "total": 120, "rank": 2, "structure": 18446744073709551619})", 2, 0, 0},
  };
  for (const Case& c : cases) {
    const WorldAnswer answer = WorldAnswerOf(201, "application/json", c.body);
    EXPECT_EQ(answer.kind, WorldAnswer::Kind::Entered) << c.body;
    EXPECT_EQ(answer.game, 7) << c.body;
    EXPECT_EQ(answer.total, 120) << c.body;
    EXPECT_EQ(answer.rank, c.rank) << c.body;
    EXPECT_EQ(answer.structure, c.structure) << c.body;
    EXPECT_EQ(answer.allRank, c.allRank) << c.body;
  }
  // The same from a proxy's page is no answer of the server's.
  EXPECT_EQ(WorldAnswerOf(201, "text/html", "<p>entered</p>").kind, WorldAnswer::Kind::NotNow);
}

TEST(ReadWorldReply, TheDesktopReadsOnlyWholeNumbersAndJsonObjects) {
  const WorldReply read = ReadWorldReply(
      "application/json; charset=utf-8",
      R"({"status": "entered", "reason": 3, "error": "e", "game": 1.0, "total": 1e2, "rank": -3,)"
      R"( "allRank": 18446744073709551615})");
  EXPECT_TRUE(read.ours);
  EXPECT_EQ(read.status, "entered");
  EXPECT_EQ(read.reason, "");
  EXPECT_EQ(read.error, "e");
  EXPECT_FALSE(read.game.has_value());
  EXPECT_FALSE(read.total.has_value());
  EXPECT_EQ(read.rank, -3);
  EXPECT_FALSE(read.structure.has_value());
  EXPECT_FALSE(read.allRank.has_value());
  for (const char* body : {"[1, 2]", "\"entered\"", "{\"status\": ", ""})
    EXPECT_FALSE(ReadWorldReply("application/json", body).ours) << body;
  EXPECT_FALSE(ReadWorldReply("text/plain", R"({"status": "entered"})").ours);
}

TEST(WorldAnswerOf, OnlyTheServersOwnRefusalSettlesAGameAndOnlyItsReasonIsSaid) {
  const auto with = [](WorldReply reply, const char* reason, const char* error, std::int64_t game) {
    reply.reason = reason;
    reply.error = error;
    reply.game = game;
    return reply;
  };
  WorldReply proxy = with(WorldReply{}, "from a proxy", "", 7);
  proxy.ours = false;
  const struct {
    int status;
    WorldReply reply;
    WorldAnswer::Kind kind;
    std::int64_t game;
    const char* reason;
  } cases[] = {
      {409, with(Ours(), "", "the token has been used", 7), WorldAnswer::Kind::Refused, 7, "the token has been used"},
      // The reason before the error, when the server gives both.
      {422, with(Ours(), "not played to its end", "unprocessable", 7), WorldAnswer::Kind::Refused, 7,
       "not played to its end"},
      // A refusal that says nothing is no refusal, and a 404 is a proxy's.
      {400, with(Ours(), "", "", 7), WorldAnswer::Kind::NotNow, 0, "the world server answered 400"},
      {404, with(Ours(), "", "no such route", 7), WorldAnswer::Kind::NotNow, 0, "no such route"},
      {400, proxy, WorldAnswer::Kind::NotNow, 0, "the world server answered 400"},
      // Taken only with a game to ask about later.
      {202, with(Ours("queued"), "", "", 8), WorldAnswer::Kind::Queued, 8, ""},
      {202, with(Ours("queued"), "", "", 0), WorldAnswer::Kind::NotNow, 0, "the world server answered 202"},
      {202, with(Ours("judging"), "", "", 0), WorldAnswer::Kind::Judging, 0, ""},
      // Entered is said only with 201.
      {200, with(Ours("entered"), "", "", 9), WorldAnswer::Kind::NotNow, 0, "the world server answered 200"},
      {503, with(Ours(), "", "the database does not answer", 0), WorldAnswer::Kind::NotNow, 0,
       "the database does not answer"},
  };
  for (const auto& c : cases) {
    const WorldAnswer answer = WorldAnswerOf(c.status, c.reply);
    EXPECT_EQ(answer.kind, c.kind) << c.status << " " << c.reason;
    EXPECT_EQ(answer.game, c.game) << c.status << " " << c.reason;
    EXPECT_EQ(answer.reason, c.reason) << c.status;
  }
}

TEST(WorldAnswerOf, AReasonIsCutToAShortLineWhereACharacterBegins) {
  WorldReply reply = Ours();
  // 199 bytes, then a two-byte character across the 200th.
  reply.error = std::string(199, 'a') + "\xC3\xA4" + std::string(50, 'b');
  EXPECT_EQ(WorldAnswerOf(400, reply).reason, std::string(199, 'a'));
  reply.error = std::string(200, 'a') + "b";
  EXPECT_EQ(WorldAnswerOf(400, reply).reason, std::string(200, 'a'));
}

TEST(WorldReplyNumber, ThePagesNumbersAreTakenWhenWholeAndExact) {
  constexpr double Exact = 9007199254740991.0;  // 2^53 - 1
  const struct {
    double value;
    bool taken;
  } cases[] = {
      {0, true}, {7, true}, {-3, true}, {Exact, true}, {-Exact, true}, {Exact + 1, false}, {1.5, false},
      {-0.25, false}, {1e300, false}, {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false}, {std::nan(""), false},
  };
  for (const auto& c : cases) {
    const std::optional<std::int64_t> number = WorldReplyNumber(c.value);
    EXPECT_EQ(number.has_value(), c.taken) << c.value;
    if (number) {
      EXPECT_EQ(static_cast<double>(*number), c.value);
    }
  }
}

}  // namespace
