// What one client address may cost the server, from two of them: the
// flooder at 127.0.0.2 is bounded in challenges, games and verifiers while
// 127.0.0.1 is served beside it; a game sent again while it is played, a
// recording faster than play and a refused game's recording cost no
// verifier and keep nothing.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raw_client.h"
#include "recording/replay_file.h"
#include "seeded_games.h"
#include "server_process.h"
#include "stand_in_games.h"

using nlohmann::json;

namespace {

const char* const Flooder = "127.0.0.2";
const char* const Other = "127.0.0.1";

json Body(const Answer& answer) { return json::parse(answer.body, nullptr, false); }

std::string GameTarget(const std::string& token) { return "/api/games?token=" + token + "&name=Ann"; }

struct Challenge {
  std::string token, seed;
};

// A submission whose answer is waited for on a thread of its own, while
// the test does what it must meanwhile.
struct Sending {
  Answer answer;
  std::atomic<bool> done{false};
  std::thread thread;
  Sending(int port, const char* from, const std::string& target, const std::string& body)
      : thread([this, port, from, target, body] {
          answer = Ask(port, from, "POST", target, body);
          done = true;
        }) {}
  ~Sending() {
    if (thread.joinable()) thread.join();
  }
  const Answer& Wait() {
    if (thread.joinable()) thread.join();
    return answer;
  }
};

class ClientBoundsTest : public ::testing::Test {
 protected:
  // With `held`, the server's game is game_, whose first verification
  // waits for the test.
  explicit ClientBoundsTest(std::vector<std::string> args = {}, bool held = false)
      : server_(held ? WithGame(std::move(args), game_.program) : args) {}
  void SetUp() override { ASSERT_TRUE(server_.started()) << server_.Log(); }

  Answer Post(const char* from, const std::string& target, const std::string& body = "") {
    return Ask(server_.port(), from, "POST", target, body);
  }
  Answer Get(const std::string& target) { return Ask(server_.port(), Other, "GET", target); }

  Challenge Take(const char* from) {
    const Answer answer = Post(from, "/api/challenges");
    EXPECT_EQ(answer.Status(), 201) << answer.head << answer.body;
    const json body = Body(answer);
    if (!body.is_object()) return {};
    return {body.value("token", ""), body.value("seed", "")};
  }

  // Real games played from the challenges' seeds, a few at once; empty
  // when one failed.
  static std::vector<std::string> Record(const std::vector<Challenge>& challenges) {
    std::vector<std::string> seeds;
    for (const Challenge& c : challenges) seeds.push_back(c.seed);
    std::string why;
    std::vector<std::string> recordings = RecordSeededGames(seeds, ShortGameKeys, why);
    EXPECT_EQ(recordings.size(), challenges.size()) << why;
    return recordings;
  }

  // A challenge taken from 127.0.0.1 and a real game played from its
  // seed, its recording and the game as the recording holds it (no
  // recording when it failed).
  struct Played {
    Challenge challenge;
    std::string recording;
    ReplayGame game;
  };
  Played Play() {
    Played played;
    played.challenge = Take(Other);
    const std::vector<std::string> recordings = Record({played.challenge});
    std::vector<ReplayGame> games;
    std::string why;
    if (recordings.size() != 1) return played;
    EXPECT_TRUE(ParseReplay(recordings[0], games, why)) << why;
    if (games.size() != 1) return played;
    played.recording = recordings[0];
    played.game = games[0];
    return played;
  }

  // SQL run on the server's database behind its back: the rows it changed.
  int Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    int changed = -1;
    if (sqlite3_open(server_.database().c_str(), &db) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) changed = sqlite3_changes(db);
    }
    sqlite3_close(db);
    return changed;
  }

  // The rows of one of the server's tables, read behind its back.
  int Rows(const char* table) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open(server_.database().c_str(), &db) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* s = nullptr;
      const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        rows = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return rows;
  }

  // A game's status as GET /api/games/ID says it once it is no longer
  // queued, waiting up to a minute.
  std::string StatusOnceJudged(std::int64_t id) {
    std::string status;
    for (int i = 0; i < 600; ++i) {
      status = Body(Get("/api/games/" + std::to_string(id))).value("status", "");
      if (status != "queued") break;
      usleep(100000);
    }
    return status;
  }

  static std::vector<std::string> WithGame(std::vector<std::string> args, const std::string& program) {
    args.insert(args.end(), {"--game", program});
    return args;
  }

  HeldGame game_;  // made before the server, which is told of it
  ServerProcess server_;
};

// A 429 as a client over its rate is told it: the wait in whole seconds,
// within the bucket's minute, and one line of JSON that says what.
void ExpectTooMany(const Answer& answer, const char* what) {
  EXPECT_EQ(answer.Status(), 429) << what << ": " << answer.head << answer.body;
  const std::string wait = answer.Header("Retry-After");
  ASSERT_FALSE(wait.empty()) << answer.head;
  ASSERT_EQ(wait.find_first_not_of("0123456789"), std::string::npos) << wait;
  EXPECT_GE(std::stoi(wait), 1);
  EXPECT_LE(std::stoi(wait), 60);
  const std::string error = std::string("too many ") + what + " from one address; try again later";
  EXPECT_EQ(Body(answer), json({{"error", error}})) << answer.body;
  EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << answer.body;
}

class RatedServerTest : public ClientBoundsTest {
 protected:
  RatedServerTest() : ClientBoundsTest({"--challenges-per-minute", "3", "--games-per-minute", "2"}) {}
};

TEST_F(RatedServerTest, OneAddressOverItsRatesIsRefusedAndChangesNothingWhileOthersAreServed) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(Flooder, "/api/challenges").Status(), 201) << "challenge " << i;
  ExpectTooMany(Post(Flooder, "/api/challenges"), "challenges");

  const Played mine = Play();
  ASSERT_FALSE(mine.recording.empty());
  EXPECT_EQ(Rows("challenges"), 4) << "a challenge refused was stored";

  // Games: the burst is answered as any game is (an unknown token), the
  // next refused before its token is looked at, even a good one.
  const std::string unknown = GameTarget(std::string(32, 'a'));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Post(Flooder, unknown, mine.recording).Status(), 403) << "game " << i;
  ExpectTooMany(Post(Flooder, GameTarget(mine.challenge.token), mine.recording), "games");
  EXPECT_EQ(Rows("games"), 0);

  // The other address has its own buckets, and the token the flooder's
  // refused game carried is still good.
  EXPECT_EQ(Post(Other, unknown, mine.recording).Status(), 403);
  const Answer entered = Post(Other, GameTarget(mine.challenge.token), mine.recording);
  EXPECT_EQ(entered.Status(), 201) << entered.body << server_.Log();
  EXPECT_EQ(Rows("games"), 1);
}

// Two verifiers (one each an address), the first verification held until
// the test lets it go.
class HeldServerTest : public ClientBoundsTest {
 protected:
  HeldServerTest() : ClientBoundsTest({"--verifiers", "2"}, true) {}
};

// A token good when its game came in enters it, however long the replay
// takes; the same game sent again meanwhile is told it is being judged,
// and once judged, what the first sending was told.
TEST_F(HeldServerTest, AGameSentAgainIsToldItIsBeingJudgedThenTheFirstAnswerAndItsTokenMayExpireMeanwhile) {
  const Played played = Play();
  ASSERT_FALSE(played.recording.empty());
  const std::string target = GameTarget(played.challenge.token);
  Sending first(server_.port(), Other, target, played.recording);
  ASSERT_TRUE(game_.WaitBegun()) << server_.Log();

  const Answer again = Post(Other, target, played.recording);
  EXPECT_EQ(again.Status(), 202) << again.head;
  EXPECT_EQ(Body(again), json({{"status", "judging"}})) << again.body;
  EXPECT_FALSE(again.Header("Retry-After").empty()) << again.head;
  EXPECT_FALSE(first.done) << "the second sending waited for the first's verdict";

  // The token runs out while its game is played again.
  const std::int64_t expires = static_cast<std::int64_t>(time(nullptr)) + 1;
  ASSERT_EQ(Sql("UPDATE challenges SET expires = " + std::to_string(expires) + " WHERE token = '" +
                played.challenge.token + "'"),
            1);
  for (int i = 0; i < 300 && time(nullptr) <= expires; ++i) usleep(10000);
  game_.Release();
  const Answer& answer = first.Wait();
  ASSERT_EQ(answer.Status(), 201) << answer.head << answer.body;
  const json entered = Body(answer);
  EXPECT_EQ(entered.value("status", ""), "entered");
  EXPECT_EQ(Rows("games"), 1);

  // Sent again, its token now used and expired: the same answer. Other
  // bytes under the token are refused.
  const Answer resent = Post(Other, target, played.recording);
  EXPECT_EQ(resent.Status(), 201) << resent.body;
  EXPECT_EQ(Body(resent), entered) << resent.body;
  const Answer other = Post(Other, target, played.recording + "x");
  EXPECT_EQ(other.Status(), 409) << other.body;
  EXPECT_EQ(Body(other), json({{"error", "the token has been used"}})) << other.body;
  EXPECT_EQ(Rows("games"), 1);
}

TEST_F(HeldServerTest, OneAddressHoldsNoMoreThanItsShareOfTheVerifiers) {
  const std::vector<Challenge> challenges = {Take(Flooder), Take(Flooder), Take(Other)};
  const std::vector<std::string> recordings = Record(challenges);
  ASSERT_EQ(recordings.size(), 3u);
  Sending held(server_.port(), Flooder, GameTarget(challenges[0].token), recordings[0]);
  ASSERT_TRUE(game_.WaitBegun()) << server_.Log();

  // A verifier is free, but not for the flooder: its second game waits in
  // the queue, and the free verifier is the other address's at once.
  const Answer queued = Post(Flooder, GameTarget(challenges[1].token), recordings[1]);
  ASSERT_EQ(queued.Status(), 202) << queued.body;
  const std::int64_t id = Body(queued).value("game", std::int64_t{0});
  ASSERT_GT(id, 0);
  const Answer other = Post(Other, GameTarget(challenges[2].token), recordings[2]);
  EXPECT_EQ(other.Status(), 201) << other.body;
  EXPECT_FALSE(held.done);
  EXPECT_EQ(Body(Get("/api/games/" + std::to_string(id))).value("status", ""), "queued")
      << "the idle verifier took a game of an address at its share";

  game_.Release();
  EXPECT_EQ(held.Wait().Status(), 201) << held.answer.body;
  EXPECT_EQ(StatusOnceJudged(id), "entered") << server_.Log();
}

TEST_F(HeldServerTest, ARecordingFasterThanPlayIsRefusedBeforeAnyVerifierRuns) {
  const Played played = Play();
  ASSERT_FALSE(played.recording.empty());
  ReplayGame fast = played.game;
  ReplayAnswers answers;
  std::string why;
  ASSERT_TRUE(DecodeAnswers(fast, answers, why)) << why;
  ASSERT_GT(answers.keys.size(), 4u);
  // 200 presses of Down in one tick.
  const std::int64_t tick = answers.keys[4].tick;
  answers.keys.insert(answers.keys.begin() + 4, 200, KeyAnswer{0, std::string("\0P", 2), tick});
  fast.answers = EncodeAnswers(answers, fast.firstTick);

  const Answer refused = Post(Other, GameTarget(played.challenge.token), EncodeReplay({fast}));
  EXPECT_EQ(refused.Status(), 422) << refused.head;
  const json body = Body(refused);
  ASSERT_TRUE(body.is_object()) << refused.body;
  EXPECT_EQ(body.size(), 1u) << refused.body;
  EXPECT_NE(body.value("error", "").find("keys in a second"), std::string::npos) << refused.body;
  EXPECT_FALSE(game_.Begun()) << "the game program was run for it";
  EXPECT_EQ(Rows("games"), 0);

  // The token is still good, and the game as played is verified.
  Sending honest(server_.port(), Other, GameTarget(played.challenge.token), played.recording);
  EXPECT_TRUE(game_.WaitBegun());
  game_.Release();
  EXPECT_EQ(honest.Wait().Status(), 201) << honest.answer.body;
}

TEST_F(ClientBoundsTest, ARefusedGamesRecordingIsNotKept) {
  Played played = Play();
  ASSERT_FALSE(played.recording.empty());
  played.game.total += 10;
  const Answer refused = Post(Other, GameTarget(played.challenge.token), EncodeReplay({played.game}));
  ASSERT_EQ(refused.Status(), 422) << refused.body;
  const std::int64_t id = Body(refused).value("game", std::int64_t{0});
  ASSERT_GT(id, 0) << refused.body;
  // Sent again, it is told the same, from the size and hash kept.
  const Answer resent = Post(Other, GameTarget(played.challenge.token), EncodeReplay({played.game}));
  EXPECT_EQ(resent.Status(), 422) << resent.body;
  EXPECT_EQ(Body(resent), Body(refused)) << resent.body;

  const struct {
    std::int64_t game;
    const char* error;
  } cases[] = {
      {id, "a refused game's recording is not kept"},
      {id + 1, "no such game"},
  };
  for (const auto& c : cases) {
    const Answer answer = Get("/api/games/" + std::to_string(c.game) + "/recording");
    EXPECT_EQ(answer.Status(), 404) << c.game;
    EXPECT_EQ(Body(answer), json({{"error", c.error}})) << answer.body;
  }
}

// Our trouble passes: a client told 503 is told when to come back.
TEST_F(ClientBoundsTest, WhenTheDatabaseDoesNotAnswerTheRoutesSayWhenToTryAgain) {
  const Played played = Play();
  ASSERT_FALSE(played.recording.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(server_.database().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  const char* const drop =
      "DROP TABLE recordings; DROP TABLE games; DROP TABLE challenges; DROP TABLE schema_version";
  EXPECT_EQ(sqlite3_exec(db, drop, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  const struct {
    const char* method;
    std::string target;
  } cases[] = {
      {"GET", "/health"},
      {"POST", "/api/challenges"},
      {"POST", GameTarget(played.challenge.token)},
      {"GET", "/api/games/1"},
      {"GET", "/api/tables/all?limit=7"},
  };
  for (const auto& c : cases) {
    const Answer answer =
        Ask(server_.port(), Other, c.method, c.target, c.method == std::string("POST") ? played.recording : "");
    EXPECT_EQ(answer.Status(), 503) << c.target << ": " << answer.head << answer.body;
    EXPECT_EQ(answer.Header("Retry-After"), "5") << c.target;
    EXPECT_TRUE(Body(answer).contains("error")) << answer.body;
  }
}

}  // namespace
