// The score server end to end: a real headless game recorded from the
// challenge's seed, submitted over loopback, verified by the game's own
// program and entered; and every refusal refused with nothing written.
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/replay_file.h"
#include "server/routes.h"
#include "server/store.h"
#include "shared/structure_names.h"
#include "gunzip.h"
#include "postgres_db.h"
#include "raw_client.h"
#include "seeded_games.h"
#include "server_process.h"
#include "stand_in_games.h"
#include "support/headless_run.h"

using nlohmann::json;

namespace {

// A game at the default options played to its end.
const char* const OneGame = ShortGameKeys;

struct Challenge {
  std::string token, seed, expires;
};

// Games the replay verifies that never reached their end, whose totals
// lack the final score's bonuses (or are nothing at all).
struct Unfinished {
  const char* what;
  const char* keys;
};
const Unfinished UnfinishedGames[] = {
    {"a game cut off by the program's end", CutOffGameKeys},
    {"a game quit during play", QuitGameKeys},
    {"a recording in which no game began", NoGameKeys},
};
constexpr const char* NotPlayedToItsEnd = "the game was not played to its end";

struct Recorded {
  std::string bytes;
  std::string verdict;  // what stakblok --verify said of it
  ReplayGame game;
};

// The game played headless from `seed` (and with `tail` on its command
// line) with the key script `keys`, and what --verify says of its
// recording.
Recorded Record(const std::string& seed, const std::vector<std::string>& tail = {}, const char* keys = OneGame) {
  RunOptions options;
  options.keys = keys;
  options.args = {"--record", "game.sbr", "--seed", seed};
  options.args.insert(options.args.end(), tail.begin(), tail.end());
  options.screenshot = false;
  const RunResult run = RunHeadless(options);
  Recorded recorded;
  EXPECT_EQ(run.status, 0) << run.err;
  recorded.bytes = ReadFileBytes(run.directory + "/game.sbr");
  std::vector<ReplayGame> games;
  std::string why;
  EXPECT_TRUE(ParseReplay(recorded.bytes, games, why)) << why;
  if (games.size() == 1) recorded.game = games[0];
  const std::string command = "cd '" + run.directory + "' && '" + STAKBLOK_EXE + "' --verify game.sbr";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) recorded.verdict += line;
    pclose(pipe);
  }
  return recorded;
}

// The total in a verdict line "...: structure S, ..., total T: verified".
int VerdictTotal(const std::string& verdict) {
  const std::size_t at = verdict.rfind(", total ");
  return at == std::string::npos ? -1 : std::atoi(verdict.c_str() + at + 8);
}

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(const std::vector<std::string>& serverArgs = {}, const std::string& tmpDir = "")
      : server_(serverArgs, tmpDir) {}
  void SetUp() override { ASSERT_TRUE(server_.started()) << server_.Log(); }

  Challenge TakeChallenge() {
    httplib::Client client = server_.Client();
    const httplib::Result res = client.Post("/api/challenges", "", "application/json");
    Challenge c;
    EXPECT_TRUE(res);
    if (!res) return c;
    EXPECT_EQ(res->status, 201) << res->body;
    const json body = json::parse(res->body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << res->body;
    if (!body.is_object()) return c;
    c.token = body.value("token", "");
    c.seed = body.value("seed", "");
    c.expires = body.value("expires", "");
    return c;
  }

  // POST /api/games: the status and the answer's JSON.
  std::pair<int, json> Submit(const std::string& token, const std::string& name, const std::string& bytes) {
    httplib::Client client = server_.Client();
    const httplib::Params params = {{"token", token}, {"name", name}};
    const std::string path = httplib::append_query_params("/api/games", params);
    const std::string type =
        bytes.find("token=") == 0 ? "application/x-www-form-urlencoded" : "application/octet-stream";
    const httplib::Result res = client.Post(path.c_str(), bytes, type.c_str());
    if (!res) return {-1, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  json Get(const std::string& path, int expectedStatus = 200) {
    httplib::Client client = server_.Client();
    const httplib::Result res = client.Get(path.c_str());
    EXPECT_TRUE(res) << path;
    if (!res) return json();
    EXPECT_EQ(res->status, expectedStatus) << path << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  std::string GetBody(const std::string& path) {
    httplib::Client client = server_.Client();
    const httplib::Result res = client.Get(path.c_str());
    return res && res->status == 200 ? res->body : std::string("(failed)");
  }

  // What another process changed (a worker, --rebuild, --remove, SQL) is
  // in the tables this server answers once the answers it keeps are stale.
  static void WaitOutTheKeptTables() { std::this_thread::sleep_for(TablesFresh + std::chrono::milliseconds(50)); }

  // All seven tables, to show that a refusal changed none.
  std::string AllTables() {
    std::string tables;
    for (const char* t : {"all", "1", "2", "3", "4", "5", "6"}) tables += GetBody(std::string("/api/tables/") + t);
    return tables;
  }

  // SQL run on the server's database behind its back.
  void Sql(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server_.database().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  ServerProcess server_;
};

TEST_F(ServerTest, AGamePlayedFromTheSeedIsEnteredWithTheTotalTheReplayGives) {
  const Challenge challenge = TakeChallenge();
  EXPECT_EQ(challenge.token.size(), 32u);
  ASSERT_EQ(challenge.seed.size(), 16u);
  EXPECT_EQ(challenge.seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(challenge.expires.size(), 20u) << challenge.expires;  // 2026-12-24T13:05:00Z
  const Recorded recorded = Record(challenge.seed);
  EXPECT_EQ(recorded.game.randomState, std::stoull(challenge.seed, nullptr, 16));
  ASSERT_NE(recorded.verdict.find(": verified"), std::string::npos) << recorded.verdict;
  const int total = VerdictTotal(recorded.verdict);
  ASSERT_GT(total, 0) << recorded.verdict;

  // The tables read first and so kept: a game this server enters is in
  // them at once all the same.
  EXPECT_TRUE(Get("/api/tables/all")["entries"].empty());
  EXPECT_NE(GetBody("/").find("No games yet"), std::string::npos);
  const std::string name = "<b>Ann & \"Bo\"</b>'";
  const auto [status, answer] = Submit(challenge.token, name, recorded.bytes);
  ASSERT_EQ(status, 201) << answer.dump();
  EXPECT_EQ(answer.value("status", ""), "entered");
  EXPECT_EQ(answer.value("total", -1), total);
  EXPECT_EQ(answer.value("rank", -1), 1);
  // The rank is the one in the table of the game's structure.
  EXPECT_EQ(answer.value("structure", -1), recorded.game.structure);
  EXPECT_EQ(answer.value("allRank", -1), 1);
  const std::int64_t id = answer.value("game", std::int64_t{0});
  ASSERT_GT(id, 0);

  const std::string game = "/api/games/" + std::to_string(id);
  const json stored = Get(game);
  EXPECT_EQ(stored.value("status", ""), "entered");
  EXPECT_EQ(stored.value("total", -1), total);
  EXPECT_EQ(GetBody(game + "/recording"), recorded.bytes) << "the recording fetched back is not the one sent";

  for (const std::string& table : {std::string("all"), std::to_string(recorded.game.structure)}) {
    const json t = Get("/api/tables/" + table);
    ASSERT_EQ(t["entries"].size(), 1u) << t.dump();
    const json& e = t["entries"][0];
    EXPECT_EQ(e.value("rank", 0), 1);
    EXPECT_EQ(e.value("name", ""), name);
    EXPECT_EQ(e.value("total", -1), total);
    EXPECT_EQ(e.value("speed", ""), recorded.game.speedName);
    EXPECT_EQ(e.value("randomSquares", -1), recorded.game.randomSquares);
    EXPECT_EQ(e.value("game", std::int64_t{0}), id);
    EXPECT_EQ(e.value("date", "").size(), 20u);
  }
  EXPECT_EQ(Get("/api/tables/all")["structure"], "all");
  EXPECT_EQ(Get("/api/tables/3")["structure"], 3);
  const int other = recorded.game.structure == 1 ? 2 : 1;
  EXPECT_TRUE(Get("/api/tables/" + std::to_string(other))["entries"].empty());

  // On the page the name is text, never markup, and the entry links to
  // its recording.
  const std::string page = GetBody("/");
  EXPECT_NE(page.find("&lt;b&gt;Ann &amp; &quot;Bo&quot;&lt;/b&gt;&#39;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>Ann"), std::string::npos);
  EXPECT_NE(page.find("href=\"" + game + "/recording\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/play/?game=" + std::to_string(id) + "\""), std::string::npos) << page;
  // Read on a phone at its own width; each structure by the name the game
  // gives it, and the table of all says each entry's.
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
  const std::string structure = StructureName(recorded.game.structure);
  EXPECT_NE(page.find("<h2>Shapes With Extreme Intricacy</h2>"), std::string::npos) << page;
  const std::size_t all = page.find("<h2>All structures</h2>"), own = page.find("<h2>" + structure + "</h2>");
  ASSERT_NE(all, std::string::npos);
  ASSERT_NE(own, std::string::npos);
  const std::string allTable = page.substr(all, own - all);
  EXPECT_NE(allTable.find("<th>Structure</th>"), std::string::npos) << allTable;
  EXPECT_NE(allTable.find("</td><td>" + structure + "</td><td>" + recorded.game.speedName + "</td>"), std::string::npos)
      << allTable;
  EXPECT_EQ(page.substr(own).find("<th>Structure</th>"), std::string::npos) << "a structure's own table names it";
  EXPECT_EQ(page.find("href=\"/play/\""), std::string::npos) << "no link to a web game the server does not serve";

  // The token was used up: the same game again is told what it was told
  // (a client that never heard the answer), other bytes are refused, and
  // the tables stay as they are.
  const std::string before = AllTables();
  const auto [again, resent] = Submit(challenge.token, "Again", recorded.bytes);
  EXPECT_EQ(again, 201) << resent.dump();
  EXPECT_EQ(resent, answer) << resent.dump();
  const auto [otherBytes, why] = Submit(challenge.token, "Again", recorded.bytes.substr(0, recorded.bytes.size() - 1));
  EXPECT_EQ(otherBytes, 409) << why.dump();
  EXPECT_TRUE(why.contains("error"));
  EXPECT_EQ(AllTables(), before);
}

TEST_F(ServerTest, AGameNotPlayedToItsEndIsRefusedBeforeItIsPlayed) {
  for (const Unfinished& u : UnfinishedGames) {
    const std::string before = AllTables();
    const Challenge challenge = TakeChallenge();
    const Recorded recorded = Record(challenge.seed, {}, u.keys);
    // The replay itself agrees with the recording.
    ASSERT_NE(recorded.verdict.find(": verified"), std::string::npos) << u.what << ": " << recorded.verdict;
    const auto [status, answer] = Submit(challenge.token, "Ann", recorded.bytes);
    EXPECT_EQ(status, 422) << u.what << ": " << answer.dump();
    EXPECT_EQ(answer.value("error", ""), NotPlayedToItsEnd) << u.what;
    EXPECT_EQ(AllTables(), before) << u.what;
    // Refused as the file's fault before a verifier was spent: nothing
    // kept, the token still good for a game played to its end.
    EXPECT_FALSE(answer.contains("game")) << u.what;
    const auto [whole, entered] = Submit(challenge.token, "Ann", Record(challenge.seed).bytes);
    EXPECT_EQ(whole, 201) << u.what << ": " << entered.dump();
  }
}

// A recording that says its game went back to the menu is refused all the
// same when the replay says the game did not reach its end.
class DisagreeingServerTest : public ServerTest {
 protected:
  explicit DisagreeingServerTest(const RewordedGame& game = RewordedGame("to-end=yes", "to-end=no"))
      : ServerTest({"--game", game.program}) {}
};

TEST_F(DisagreeingServerTest, AGameTheReplayDoesNotEndIsRefusedWithTheReason) {
  const Challenge challenge = TakeChallenge();
  const auto [status, answer] = Submit(challenge.token, "Ann", Record(challenge.seed).bytes);
  EXPECT_EQ(status, 422) << answer.dump();
  EXPECT_EQ(answer.value("reason", ""), NotPlayedToItsEnd);
  const json stored = Get("/api/games/" + std::to_string(answer.value("game", std::int64_t{0})));
  EXPECT_EQ(stored.value("status", ""), "refused");
  EXPECT_EQ(stored.value("reason", ""), NotPlayedToItsEnd);
  EXPECT_TRUE(Get("/api/tables/all")["entries"].empty());
}

TEST_F(ServerTest, EveryRefusalIsOneLineAndChangesNoTable) {
  const Challenge first = TakeChallenge();
  const Recorded recorded = Record(first.seed);
  ASSERT_NE(recorded.verdict.find(": verified"), std::string::npos) << recorded.verdict;
  const Challenge forcedChallenge = TakeChallenge();
  const Recorded forced = Record(forcedChallenge.seed, {"5"});
  ASSERT_EQ(forced.game.commandTail, "5");

  ReplayGame otherVersion = recorded.game;
  otherVersion.programVersion = "0.9";
  const std::string otherVersionBytes = EncodeReplay({otherVersion});
  std::vector<ReplayGame> two = {recorded.game, recorded.game};
  std::string twoGames = EncodeReplay(two);
  const Challenge expired = TakeChallenge();
  ASSERT_TRUE(server_.ExpireChallenge(expired.token));

  struct Case {
    const char* what;
    std::string token, name, bytes;
    int status;
  };
  const std::string tooLarge(MaxRecordingBytes + 1, 'x');
  const std::vector<Case> cases = {
      {"an unknown token", std::string(32, 'a'), "Ann", recorded.bytes, 403},
      {"no token", "", "Ann", recorded.bytes, 403},
      {"an expired token", expired.token, "Ann", recorded.bytes, 403},
      {"a random state other than the token's seed", TakeChallenge().token, "Ann", recorded.bytes, 422},
      {"two games", first.token, "Ann", twoGames, 400},
      {"forced shapes", forcedChallenge.token, "Ann", forced.bytes, 422},
      {"a program version this server's game does not replay", first.token, "Ann", otherVersionBytes, 422},
      {"a truncated file", first.token, "Ann", recorded.bytes.substr(0, recorded.bytes.size() - 9), 400},
      {"no recording", first.token, "Ann", "hello", 400},
      {"an empty body", first.token, "Ann", "", 400},
      {"a form for a body", first.token, "Ann", "token=x&name=y", 415},
      {"more than one game of 1 MiB", first.token, "Ann", tooLarge, 413},
      {"no name", first.token, "", recorded.bytes, 400},
      {"blanks for a name", first.token, "   ", recorded.bytes, 400},
      {"a name of 25 characters", first.token, std::string(25, 'n'), recorded.bytes, 400},
      {"a control character in the name", first.token, "A\nB", recorded.bytes, 400},
      {"a name not in ASCII", first.token, "Zo\xc3\xab", recorded.bytes, 400},
  };
  const std::string before = AllTables();
  for (const Case& c : cases) {
    const auto [status, answer] = Submit(c.token, c.name, c.bytes);
    EXPECT_EQ(status, c.status) << c.what << ": " << answer.dump();
    ASSERT_TRUE(answer.is_object()) << c.what;
    EXPECT_EQ(answer.size(), 1u) << c.what << ": " << answer.dump();
    const std::string error = answer.value("error", "");
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(AllTables(), before) << c.what;
  }
  EXPECT_TRUE(Get("/api/games/1", 404).contains("error")) << "a refusal before verification keeps nothing";

  // The first token was not used up by those: the game still enters, with
  // a name of 24 characters.
  const auto [status, answer] = Submit(first.token, std::string(24, 'N'), recorded.bytes);
  EXPECT_EQ(status, 201) << answer.dump();
}

// The largest file of one game is taken and judged by what it holds; a
// byte more is refused before anything else, its token still good.
TEST_F(ServerTest, TheLargestFileOfOneGameIsJudgedAndOneByteMoreIsRefused) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  // Padded to the largest with score reads of whole records (71 of 28
  // bytes at most a read), then to the byte with its command line.
  ReplayAnswers answers;
  std::string why;
  ASSERT_TRUE(DecodeAnswers(recorded.game, answers, why)) << why;
  const std::string read(71 * 28, 'x');
  const std::size_t reads = (MaxRecordingBytes - recorded.bytes.size() - 3000) / (read.size() + 2);
  answers.scoreReads.insert(answers.scoreReads.end(), reads, read);
  ReplayGame padded = recorded.game;
  padded.answers = EncodeAnswers(answers, padded.firstTick);
  padded.commandTail = std::string(200, '5');
  std::string largest = EncodeReplay({padded});
  for (int i = 0; i < 8 && largest.size() != MaxRecordingBytes; ++i) {
    if (largest.size() + 3000 < MaxRecordingBytes) {
      answers.scoreReads.push_back(read);
      padded.answers = EncodeAnswers(answers, padded.firstTick);
    } else {
      padded.commandTail.resize(padded.commandTail.size() + MaxRecordingBytes - largest.size(), '5');
    }
    largest = EncodeReplay({padded});
  }
  ASSERT_EQ(largest.size(), ReplayHeaderBytes + ReplayFramingBytes + ReplayMaxGameBytes);
  std::vector<ReplayGame> games;
  ASSERT_TRUE(ParseReplay(largest, games, why)) << why;

  const auto [over, refusal] = Submit(challenge.token, "Ann", largest + "x");
  EXPECT_EQ(over, 413) << refusal.dump();
  EXPECT_EQ(refusal.value("error", ""), "a recording is one game of at most 1 MiB");
  const auto [status, answer] = Submit(challenge.token, "Ann", largest);
  // Judged by what it holds: these reads are more than a game makes.
  EXPECT_EQ(status, 422) << answer.dump();
  EXPECT_EQ(answer.value("error", ""), "more score file reads than a game makes") << answer.dump();
}

TEST_F(ServerTest, AGameTheReplayDoesNotGiveIsKeptAsRefusedWithItsReason) {
  struct Case {
    const char* what;
    void (*change)(ReplayGame&);
    const char* reason;
  };
  const Case cases[] = {
      {"a total that was not scored", [](ReplayGame& g) { g.total += 10; }, "went another way"},
      {"other shapes than the official ones", [](ReplayGame& g) { g.shapeHash ^= 1; }, "shape"},
      // Bytes that are no UTF-8 still make a JSON answer.
      {"a speed that was not played", [](ReplayGame& g) { g.speedName = "Fast\xff\n"; }, "went another way"},
  };
  const std::string before = AllTables();
  for (const Case& c : cases) {
    const Challenge challenge = TakeChallenge();
    Recorded recorded = Record(challenge.seed);
    c.change(recorded.game);
    const std::string changed = EncodeReplay({recorded.game});
    const auto [status, answer] = Submit(challenge.token, "Mallory", changed);
    EXPECT_EQ(status, 422) << c.what << ": " << answer.dump();
    EXPECT_EQ(answer.value("status", ""), "refused") << c.what;
    const std::string reason = answer.value("reason", "");
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    const std::int64_t id = answer.value("game", std::int64_t{0});
    ASSERT_GT(id, 0) << c.what;
    // Kept, with its reason but not its recording; in no table.
    const json stored = Get("/api/games/" + std::to_string(id));
    EXPECT_EQ(stored.value("status", ""), "refused") << c.what;
    EXPECT_EQ(stored.value("reason", ""), reason) << c.what;
    EXPECT_TRUE(Get("/api/games/" + std::to_string(id) + "/recording", 404).contains("error")) << c.what;
    EXPECT_EQ(AllTables(), before) << c.what;
    // Its token is used up: sent again, it is refused again.
    const auto [again, resent] = Submit(challenge.token, "Mallory", changed);
    EXPECT_EQ(again, 422) << c.what;
    EXPECT_EQ(resent, answer) << c.what;
    EXPECT_EQ(Submit(challenge.token, "Mallory", recorded.bytes).first, 409) << c.what;
  }
}

TEST_F(ServerTest, HealthLogsAndAStopOnSigterm) {
  EXPECT_EQ(Get("/health").value("status", ""), "ok");
  EXPECT_TRUE(Get("/api/games/999", 404).contains("error"));
  EXPECT_TRUE(Get("/nowhere", 404).contains("error"));
  EXPECT_TRUE(Get("/api/tables/7", 404).contains("error"));
  EXPECT_TRUE(Get("/play/", 404).contains("error")) << "no web game without --web";
  EXPECT_TRUE(Get("/api/tables/all?limit=0", 400).contains("error"));
  EXPECT_TRUE(Get("/api/tables/all?limit=101", 400).contains("error"));
  EXPECT_TRUE(Get("/api/tables/all?limit=100")["entries"].is_array());
  // A line end in the path cannot forge a line of the log.
  EXPECT_TRUE(Get("/api/x%0a2026-12-24T00:00:00Z%20GET%20/forged%20200", 404).contains("error"));
  TakeChallenge();
  EXPECT_EQ(server_.Stop(), 0);
  const std::string log = server_.Log();
  // One line a request: time, method and route (never the query, which
  // holds the token and the name), status, duration.
  for (const char* line : {"GET /health 200 ", "GET /nowhere 404 ", "POST /api/challenges 201 "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("limit="), std::string::npos) << log;
  EXPECT_EQ(log.find("\n2026-12-24T00:00:00Z GET /forged"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

TEST_F(ServerTest, GamesSubmittedAtOnceAreEachEnteredOnce) {
  constexpr int Clients = 4, GamesEach = 4;
  struct Submission {
    Challenge challenge;
    Recorded recorded;
    std::pair<int, json> answer;
  };
  std::vector<Submission> submissions(Clients * GamesEach);
  for (Submission& s : submissions) {
    s.challenge = TakeChallenge();
    s.recorded = Record(s.challenge.seed);
  }
  std::vector<std::thread> clients;
  for (int c = 0; c < Clients; ++c)
    clients.emplace_back([&, c] {
      for (int g = 0; g < GamesEach; ++g) {
        Submission& s = submissions[c * GamesEach + g];
        s.answer = Submit(s.challenge.token, "P" + std::to_string(c * GamesEach + g), s.recorded.bytes);
      }
    });
  for (std::thread& t : clients) t.join();
  std::set<std::int64_t> ids;
  for (const Submission& s : submissions) {
    EXPECT_EQ(s.answer.first, 201) << s.answer.second.dump();
    EXPECT_EQ(s.answer.second.value("total", -1), VerdictTotal(s.recorded.verdict));
    ids.insert(s.answer.second.value("game", std::int64_t{0}));
  }
  EXPECT_EQ(ids.size(), submissions.size());
  const json all = Get("/api/tables/all?limit=100");
  ASSERT_EQ(all["entries"].size(), submissions.size());
  std::set<std::string> names;
  for (const json& e : all["entries"]) names.insert(e.value("name", ""));
  EXPECT_EQ(names.size(), submissions.size());
  // Best first, equal totals by game number (the order entered).
  for (std::size_t i = 1; i < all["entries"].size(); ++i) {
    const json &a = all["entries"][i - 1], &b = all["entries"][i];
    EXPECT_TRUE(a.value("total", 0) > b.value("total", 0) ||
                (a.value("total", 0) == b.value("total", 0) && a.value("game", 0) < b.value("game", 0)));
    EXPECT_EQ(b.value("rank", 0), static_cast<int>(i) + 1);
  }
}

TEST_F(ServerTest, WhenTheDatabaseDoesNotAnswerNeitherDoesHealthAndTheFaultIsOurs) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  EXPECT_EQ(Get("/health").value("status", ""), "ok");
  Sql("DROP TABLE recordings; DROP TABLE games; DROP TABLE challenges; DROP TABLE schema_version");
  EXPECT_TRUE(Get("/health", 503).contains("error"));
  EXPECT_TRUE(Get("/api/tables/all", 503).contains("error"));
  EXPECT_TRUE(Get("/api/games/1", 503).contains("error"));
  EXPECT_TRUE(Get("/api/games/1/recording", 503).contains("error"));
  EXPECT_EQ(GetBody("/"), "(failed)");
  EXPECT_EQ(Submit(challenge.token, "Ann", recorded.bytes).first, 503);
  httplib::Client client = server_.Client();
  const httplib::Result res = client.Post("/api/challenges", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503) << res->body;
}

// One line, ending the output.
bool OneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

TEST_F(ServerTest, RemoveTakesOneGameOutWithItsRecording) {
  std::vector<std::pair<Challenge, std::int64_t>> games;
  for (const char* name : {"Ann", "Bo"}) {
    const Challenge challenge = TakeChallenge();
    const auto [status, answer] = Submit(challenge.token, name, Record(challenge.seed).bytes);
    ASSERT_EQ(status, 201) << answer.dump();
    games.push_back({challenge, answer.value("game", std::int64_t{0})});
  }
  const std::string gone = std::to_string(games[0].second), kept = std::to_string(games[1].second);
  const CommandResult removed = RunServerCommand({"--db", server_.database(), "--remove", gone});
  EXPECT_EQ(removed.status, 0) << removed.err;
  WaitOutTheKeptTables();
  EXPECT_TRUE(OneLine(removed.out)) << removed.out;
  EXPECT_NE(removed.out.find(gone), std::string::npos) << removed.out;
  EXPECT_EQ(removed.err, "");

  EXPECT_TRUE(Get("/api/games/" + gone, 404).contains("error"));
  EXPECT_TRUE(Get("/api/games/" + gone + "/recording", 404).contains("error"));
  EXPECT_EQ(Get("/api/games/" + kept).value("status", ""), "entered");
  const json all = Get("/api/tables/all");
  ASSERT_EQ(all["entries"].size(), 1u) << all.dump();
  EXPECT_EQ(all["entries"][0].value("name", ""), "Bo");
  EXPECT_EQ(all["entries"][0].value("rank", 0), 1);
  EXPECT_EQ(GetBody("/").find("Ann"), std::string::npos);
  // Its token stays used: the game cannot come back that way.
  EXPECT_EQ(Submit(games[0].first.token, "Ann", Record(games[0].first.seed).bytes).first, 409);

  // A game that is not there (any more): one line on standard error, 2.
  for (const std::string& id : {gone, std::string("999")}) {
    const CommandResult unknown = RunServerCommand({"--db", server_.database(), "--remove", id});
    EXPECT_EQ(unknown.status, 2) << id;
    EXPECT_EQ(unknown.out, "") << id;
    EXPECT_TRUE(OneLine(unknown.err)) << id << ": " << unknown.err;
  }
  EXPECT_EQ(Get("/api/tables/all")["entries"].size(), 1u);
}

// Two games, one entered and one refused (a total it did not score), and
// then both changed behind the server's back in SQLite: the entered one's
// total raised, the refused one put in the tables, where it has no
// recording (a refused game's is not kept) to show its total.
class TamperedServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    const Challenge honest = TakeChallenge();
    const Recorded recorded = Record(honest.seed);
    total_ = VerdictTotal(recorded.verdict);
    const auto [status, answer] = Submit(honest.token, "Ann", recorded.bytes);
    ASSERT_EQ(status, 201) << answer.dump();
    honest_ = std::to_string(answer.value("game", std::int64_t{0}));
    const Challenge cheat = TakeChallenge();
    Recorded cheated = Record(cheat.seed);
    cheated.game.total += 10;
    const auto [refusedStatus, refused] = Submit(cheat.token, "Mallory", EncodeReplay({cheated.game}));
    ASSERT_EQ(refusedStatus, 422) << refused.dump();
    cheat_ = std::to_string(refused.value("game", std::int64_t{0}));
    reason_ = refused.value("reason", "");
    ASSERT_FALSE(reason_.empty());
    right_ = AllTables();
    Sql(("UPDATE games SET total = total + 1000 WHERE id = " + honest_).c_str());
    Sql(("UPDATE games SET status = 'entered', reason = '' WHERE id = " + cheat_).c_str());
    WaitOutTheKeptTables();
    tampered_ = AllTables();
    ASSERT_NE(tampered_, right_);
    ASSERT_EQ(Get("/api/tables/all")["entries"][0].value("total", 0), total_ + 1000);
  }

  std::vector<std::string> RebuildArgs() { return {"--db", server_.database(), "--data", server_.dataDir(), "--rebuild"}; }

  std::string honest_, cheat_, reason_, right_, tampered_;
  int total_ = 0;
};

TEST_F(TamperedServerTest, RebuildMakesTheTablesAgainFromWhatTheReplaysGive) {
  const CommandResult rebuilt = RunServerCommand(RebuildArgs());
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_TRUE(OneLine(rebuilt.out)) << rebuilt.out;
  EXPECT_NE(rebuilt.out.find("1 entered, 1 refused"), std::string::npos) << rebuilt.out;
  WaitOutTheKeptTables();
  EXPECT_EQ(AllTables(), right_);
  EXPECT_EQ(Get("/api/games/" + honest_).value("total", -1), total_);
  const json cheat = Get("/api/games/" + cheat_);
  EXPECT_EQ(cheat.value("status", ""), "refused");
  EXPECT_EQ(cheat.value("reason", ""), "its recording is not stored");
  // Made again, the tables stay as they are.
  EXPECT_EQ(RunServerCommand(RebuildArgs()).status, 0);
  WaitOutTheKeptTables();
  EXPECT_EQ(AllTables(), right_);

  // A game whose challenge is gone cannot show its seed was given: it
  // leaves the tables rather than stand unchecked.
  Sql(("DELETE FROM challenges WHERE token = (SELECT token FROM games WHERE id = " + honest_ + ")").c_str());
  const CommandResult again = RunServerCommand(RebuildArgs());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("0 entered, 2 refused"), std::string::npos) << again.out;
  WaitOutTheKeptTables();
  EXPECT_TRUE(Get("/api/tables/all")["entries"].empty());
  EXPECT_EQ(Get("/api/games/" + honest_).value("status", ""), "refused");
}

TEST_F(TamperedServerTest, ARebuildThatCannotVerifyOrIsStoppedChangesNothing) {
  // A game program that cannot be run: the first verification fails.
  std::vector<std::string> broken = RebuildArgs();
  const std::string folder = MakeTempDir();
  WriteFileBytes(folder + "/stakblok", "#!/bin/sh\n" + AnswerVersion() + "exit 99\n");
  chmod((folder + "/stakblok").c_str(), 0755);
  broken.insert(broken.end(), {"--game", folder + "/stakblok"});
  const CommandResult failed = RunServerCommand(broken);
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("nothing changed"), std::string::npos) << failed.err;
  WaitOutTheKeptTables();
  EXPECT_EQ(AllTables(), tampered_);

  // Killed while it plays the games again: nothing written.
  const SlowGame slow;
  std::vector<std::string> args = RebuildArgs();
  args.insert(args.end(), {"--game", slow.program});
  const ServerCommand running = StartServerCommand(args);
  for (int i = 0; i < 300 && access(slow.begun.c_str(), F_OK) != 0; ++i) usleep(20000);
  ASSERT_EQ(access(slow.begun.c_str(), F_OK), 0);
  kill(running.pid, SIGKILL);
  EXPECT_EQ(WaitServerCommand(running).status, -1);
  WaitOutTheKeptTables();
  EXPECT_EQ(AllTables(), tampered_);
}

// Games that servers before the rule entered cut off (written here through
// the store, as they wrote them) leave the tables at the next rebuild, and
// a game played to its end stays.
TEST_F(ServerTest, RebuildTakesTheGamesNotPlayedToTheirEndOutOfTheTables) {
  const Challenge challenge = TakeChallenge();
  const Recorded cut = Record(challenge.seed, {}, CutOffGameKeys);
  std::string why;
  std::unique_ptr<Store> store = OpenStore(server_.database(), why);
  ASSERT_NE(store, nullptr) << why;
  NewGame entered;
  entered.token = challenge.token;
  entered.name = "Old";
  entered.recording = cut.bytes;
  entered.status = GameStatus::Entered;
  entered.structure = cut.game.structure;
  entered.speed = cut.game.speedName;
  entered.randomSquares = cut.game.randomSquares;
  entered.total = cut.game.total;
  entered.enteredAt = time(nullptr);
  std::int64_t cutId = 0;
  ASSERT_EQ(store->SaveGame(entered, cutId), SaveOutcome::Saved);
  store.reset();
  const Challenge whole = TakeChallenge();
  const auto [status, answer] = Submit(whole.token, "Ann", Record(whole.seed).bytes);
  ASSERT_EQ(status, 201) << answer.dump();
  WaitOutTheKeptTables();
  ASSERT_EQ(Get("/api/tables/all")["entries"].size(), 2u);

  const CommandResult rebuilt =
      RunServerCommand({"--db", server_.database(), "--data", server_.dataDir(), "--rebuild"});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("1 entered, 1 refused"), std::string::npos) << rebuilt.out;
  WaitOutTheKeptTables();
  const json old = Get("/api/games/" + std::to_string(cutId));
  EXPECT_EQ(old.value("status", ""), "refused");
  EXPECT_EQ(old.value("reason", ""), NotPlayedToItsEnd);
  const json all = Get("/api/tables/all");
  ASSERT_EQ(all["entries"].size(), 1u) << all.dump();
  EXPECT_EQ(all["entries"][0].value("game", std::int64_t{0}), answer.value("game", std::int64_t{0}));
}

// A folder standing in for build-web, a file beside it that must never be
// served, and a link from inside it to that file.
struct WebFolder {
  std::string dir, secret = "the secret beside the web folder";
  WebFolder() {
    const std::string folder = MakeTempDir();
    dir = folder + "/web";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    WriteFileBytes(folder + "/secret", secret);
    WriteFileBytes(dir + "/index.html", "<!DOCTYPE html><title>StakBlok</title>\n");
    std::string script;
    // Long enough that gzip saves something, as it does on the real one.
    for (int i = 0; i < 200; ++i) script += "console.log('StakBlok " + std::to_string(i) + "');\n";
    WriteFileBytes(dir + "/stakblok.js", script);
    WriteFileBytes(dir + "/stakblok.wasm", std::string("\0asm\1\0\0\0", 8));
    WriteFileBytes(dir + "/STAKBLOK.SHP", std::string("\x01\x02\x00\xff", 4));
    WriteFileBytes(dir + "/stakblok.webmanifest", "{\"name\": \"StakBlok\"}\n");
    WriteFileBytes(dir + "/sub/deeper.txt", "deeper\n");
    if (symlink("../secret", (dir + "/link").c_str()) != 0) dir.clear();
  }
};

class WebServerTest : public ServerTest {
 protected:
  explicit WebServerTest(const WebFolder& web = WebFolder()) : ServerTest({"--web", web.dir}), web_(web) {}
  WebFolder web_;
};

TEST_F(WebServerTest, TheWebGameIsServedReadOnlyFromItsFolderAlone) {
  ASSERT_FALSE(web_.dir.empty());
  struct Served {
    const char* path;
    const char* type;
    std::string file;
  };
  const Served served[] = {
      {"/play/", "text/html; charset=utf-8", "index.html"},
      {"/play/index.html", "text/html; charset=utf-8", "index.html"},
      {"/play/stakblok.js", "text/javascript; charset=utf-8", "stakblok.js"},
      {"/play/stakblok.wasm", "application/wasm", "stakblok.wasm"},
      {"/play/STAKBLOK.SHP", "application/octet-stream", "STAKBLOK.SHP"},
      {"/play/stakblok.webmanifest", "application/manifest+json", "stakblok.webmanifest"},
      {"/play/sub/deeper.txt", "text/plain; charset=utf-8", "sub/deeper.txt"},
      {"/play/stakblok%2ejs?game=3", "text/javascript; charset=utf-8", "stakblok.js"},
  };
  httplib::Client client = server_.Client();
  for (const Served& s : served) {
    const httplib::Result res = client.Get(s.path);
    ASSERT_TRUE(res) << s.path;
    EXPECT_EQ(res->status, 200) << s.path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), s.type) << s.path;
    EXPECT_EQ(res->body, ReadFileBytes(web_.dir + "/" + s.file)) << s.path;
  }
  const httplib::Result tables = client.Get("/");
  ASSERT_TRUE(tables);
  EXPECT_NE(tables->body.find("<a href=\"/play/\">"), std::string::npos) << tables->body;
  const httplib::Result bare = client.Get("/play");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 301);
  EXPECT_EQ(bare->get_header_value("Location"), "/play/");

  struct Refused {
    const char* path;
    int status;
  };
  const Refused refused[] = {
      {"/play/../secret", 400},         {"/play/%2e%2e/secret", 400},      {"/play/%2E%2E%2Fsecret", 400},
      {"/play/..%2fsecret", 400},       {"/play/sub/..%2F..%2Fsecret", 400}, {"/play/sub/../../secret", 400},
      {"/play/%252e%252e/secret", 400}, {"/play/..%5csecret", 400},        {"/play/./index.html", 400},
      {"/play/link", 404},              {"/play/sub/", 404},               {"/play/sub", 404},
      {"/play//index.html", 404},       {"/play/missing.js", 404},         {"/play/index.html%00.js", 400},
  };
  for (const Refused& r : refused) {
    const httplib::Result res = client.Get(r.path);
    ASSERT_TRUE(res) << r.path;
    // httplib may refuse some of these itself before the route does.
    EXPECT_EQ(res->status, r.status) << r.path << ": " << res->body;
    EXPECT_EQ(res->body.find(web_.secret), std::string::npos) << r.path;
    EXPECT_EQ(res->body.find("deeper.txt"), std::string::npos) << r.path << ": a folder was listed";
  }
  // Read-only: nothing but GET.
  for (const char* path : {"/play/index.html", "/play/new.html"}) {
    const httplib::Result put = client.Put(path, "changed", "text/html");
    ASSERT_TRUE(put);
    EXPECT_GE(put->status, 400) << path;
    const httplib::Result post = client.Post(path, "changed", "text/html");
    ASSERT_TRUE(post);
    EXPECT_GE(post->status, 400) << path;
  }
  EXPECT_EQ(ReadFileBytes(web_.dir + "/index.html"), "<!DOCTYPE html><title>StakBlok</title>\n");
  EXPECT_NE(access((web_.dir + "/new.html").c_str(), F_OK), 0);
}

TEST_F(WebServerTest, TheWebGameGoesGzippedWhenAskedAndUnchangedFilesAre304) {
  ASSERT_FALSE(web_.dir.empty());
  const std::string script = ReadFileBytes(web_.dir + "/stakblok.js");
  Socket s = Connect(server_.port());
  const auto ask = [&](const std::string& path, const std::string& headers) {
    EXPECT_TRUE(SendAll(s.fd, "GET " + path + " HTTP/1.1\r\nHost: a\r\n" + headers + "\r\n"));
    return ReadAnswer(s.fd);
  };
  const Answer plain = ask("/play/stakblok.js", "");
  ASSERT_EQ(plain.Status(), 200) << plain.head;
  EXPECT_EQ(plain.body, script);
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  const Answer zipped = ask("/play/stakblok.js", "Accept-Encoding: br, gzip;q=0.8\r\n");
  ASSERT_EQ(zipped.Status(), 200) << zipped.head;
  EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
  EXPECT_LT(zipped.body.size(), script.size());
  EXPECT_EQ(Gunzip(zipped.body), script);
  for (const Answer* a : {&plain, &zipped}) {
    EXPECT_EQ(a->Header("Vary"), "Accept-Encoding") << a->head;
    EXPECT_EQ(a->Header("Cache-Control"), "no-cache") << a->head;
    EXPECT_EQ(a->Header("Content-Type"), "text/javascript; charset=utf-8") << a->head;
  }
  // Each form has a tag of its own, so that a cache never takes one for the other.
  const std::string tag = plain.Header("ETag"), zippedTag = zipped.Header("ETag");
  ASSERT_FALSE(tag.empty()) << plain.head;
  EXPECT_NE(tag, zippedTag);
  EXPECT_EQ(ask("/play/stakblok.js", "Accept-Encoding: x-gzip;q=0\r\n").Header("Content-Encoding"), "");

  struct Revalidated {
    std::string headers;
    int status;
  };
  const Revalidated revalidated[] = {
      {"If-None-Match: " + tag + "\r\n", 304},
      {"If-None-Match: \"other\", W/" + tag + "\r\n", 304},
      {"If-None-Match: *\r\n", 304},
      {"Accept-Encoding: gzip\r\nIf-None-Match: " + zippedTag + "\r\n", 304},
      // The tag of the other form: the client has not got this one.
      {"If-None-Match: " + zippedTag + "\r\n", 200},
      {"If-None-Match: \"other\"\r\n", 200},
      {"If-None-Match: " + tag.substr(0, tag.size() - 1) + "\r\n", 200},
  };
  for (const Revalidated& r : revalidated) {
    const Answer a = ask("/play/stakblok.js", r.headers);
    EXPECT_EQ(a.Status(), r.status) << r.headers << a.head;
    if (r.status == 304) {
      EXPECT_EQ(a.body, "") << r.headers;
      EXPECT_EQ(a.Header("Content-Length"), "") << a.head;
      EXPECT_NE(a.Header("ETag"), "") << a.head;
    }
  }
  // The connection goes on after a 304.
  EXPECT_EQ(ask("/play/index.html", "").body, ReadFileBytes(web_.dir + "/index.html"));

  // A file changed under the running server is read afresh, with a new tag.
  const std::string changed = script + "console.log('again');\n";
  WriteFileBytes(web_.dir + "/stakblok.js", changed);
  const Answer fresh = ask("/play/stakblok.js", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(fresh.Status(), 200) << fresh.head;
  EXPECT_EQ(fresh.body, changed);
}

class SlowServerTest : public ServerTest {
 protected:
  explicit SlowServerTest(const SlowGame& game = SlowGame()) : ServerTest({"--game", game.program}), game_(game) {}
  SlowGame game_;
};

TEST_F(SlowServerTest, SigtermFinishesTheSubmissionItHasAccepted) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  std::pair<int, json> answer;
  std::thread submitting([&] { answer = Submit(challenge.token, "Ann", recorded.bytes); });
  // Once the game is being played again, the server is told to stop.
  for (int i = 0; i < 300 && access(game_.begun.c_str(), F_OK) != 0; ++i) usleep(20000);
  ASSERT_EQ(access(game_.begun.c_str(), F_OK), 0) << server_.Log();
  EXPECT_EQ(server_.Stop(), 0);
  submitting.join();
  EXPECT_EQ(answer.first, 201) << answer.second.dump() << "\n" << server_.Log();
  EXPECT_EQ(answer.second.value("total", -1), VerdictTotal(recorded.verdict));
  // And it is in the database for the next start.
  std::string why;
  std::unique_ptr<Store> store = OpenStore(server_.database(), why);
  ASSERT_NE(store, nullptr) << why;
  std::vector<TableEntry> table;
  ASSERT_TRUE(store->Table(0, 10, table));
  EXPECT_EQ(table.size(), 1u);
}

// A submission whose verification is held past the stop's bound: it is
// stopped and answered 503 with nothing kept (the hold would have ended
// by itself only after ten seconds, and the game been entered), and its
// token is good for the next server.
class StoppedHeldServerTest : public ServerTest {
 protected:
  explicit StoppedHeldServerTest(const HeldGame& game = HeldGame())
      : ServerTest({"--game", game.program, "--stop-seconds", "1"}), game_(game) {}
  HeldGame game_;
};

TEST_F(StoppedHeldServerTest, ASubmissionStillVerifiedPastTheBoundIsAnswered503AndItsTokenStaysGood) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  std::pair<int, json> answer;
  std::thread submitting([&] { answer = Submit(challenge.token, "Ann", recorded.bytes); });
  ASSERT_TRUE(game_.WaitBegun()) << server_.Log();
  EXPECT_EQ(server_.Stop(), 0);
  submitting.join();
  EXPECT_EQ(answer.first, 503) << answer.second.dump();

  ServerProcess next({"--db", server_.database()});
  ASSERT_TRUE(next.started()) << next.Log();
  httplib::Client client = next.Client();
  const std::string path =
      httplib::append_query_params("/api/games", {{"token", challenge.token}, {"name", "Ann"}});
  const httplib::Result res = client.Post(path.c_str(), recorded.bytes, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201) << res->body;
}


// A server that verifies nothing itself: every game is queued for a worker.
class QueuedServerTest : public ServerTest {
 protected:
  explicit QueuedServerTest(const std::vector<std::string>& args = {"--verifiers", "0"}) : ServerTest(args) {}

  // The game's status once it is no longer queued, waiting up to a minute.
  json WaitForVerdict(std::int64_t id) {
    const std::string path = "/api/games/" + std::to_string(id);
    json game;
    for (int i = 0; i < 600; ++i) {
      game = Get(path);
      if (game.value("status", "") != "queued") break;
      usleep(100000);
    }
    return game;
  }

  // A worker beside the server, on its database.
  ServerCommand StartWorker(const std::string& db, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--worker", "--db", db, "--data", server_.dataDir()};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartServerCommand(args);
  }

  // The only entry of the table of all, which must be game `id`.
  // Entered by a worker: another process.
  void ExpectEnteredOnce(std::int64_t id, int total) {
    WaitOutTheKeptTables();
    const json all = Get("/api/tables/all?limit=100");
    ASSERT_EQ(all["entries"].size(), 1u) << all.dump();
    EXPECT_EQ(all["entries"][0].value("game", std::int64_t{0}), id);
    EXPECT_EQ(all["entries"][0].value("total", -1), total);
  }

  // A worker started on `db` enters game `id` with `total`, the table's
  // only entry, and stops cleanly on SIGTERM: what it said.
  CommandResult AWorkerEnters(const std::string& db, std::int64_t id, int total) {
    const ServerCommand worker = StartWorker(db);
    const json verdict = WaitForVerdict(id);
    EXPECT_EQ(verdict.value("status", ""), "entered") << verdict.dump();
    EXPECT_EQ(verdict.value("total", -1), total);
    ExpectEnteredOnce(id, total);
    kill(worker.pid, SIGTERM);
    const CommandResult stopped = WaitServerCommand(worker);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    return stopped;
  }

  void UnfinishedGamesAreNotQueued(const std::string& db);
  // The game sent again under its used token: answered as GET says it is
  // now, game `id` with `status`; under other bytes, refused.
  void ExpectResentAnswered(const Challenge& challenge, const Recorded& recorded, int status, std::int64_t id) {
    const auto [resent, answer] = Submit(challenge.token, "Again", recorded.bytes);
    EXPECT_EQ(resent, status) << answer.dump();
    EXPECT_EQ(answer.value("game", std::int64_t{0}), id) << answer.dump();
    const json now = Get("/api/games/" + std::to_string(id));
    EXPECT_EQ(answer.value("status", ""), now.value("status", "")) << answer.dump();
    if (status == 201) {
      EXPECT_EQ(answer.value("total", -1), now.value("total", -2)) << answer.dump();
    }
    const auto [other, refusal] = Submit(challenge.token, "Again", recorded.bytes + "x");
    EXPECT_EQ(other, 409) << refusal.dump();
    EXPECT_EQ(refusal.value("error", ""), "the token has been used");
  }

  // POST /api/games answered 202: the game's number.
  std::int64_t SubmitQueued(const Challenge& challenge, const Recorded& recorded) {
    const auto [status, answer] = Submit(challenge.token, "Queued Quinn", recorded.bytes);
    EXPECT_EQ(status, 202) << answer.dump();
    EXPECT_EQ(answer.value("status", ""), "queued");
    EXPECT_EQ(answer.size(), 2u) << answer.dump();
    return answer.value("game", std::int64_t{0});
  }

  // A game whose verification fails for our reasons is put off while the
  // one behind it is entered by a worker of one slot; failing until it is
  // parked, it says so with its reason, the queue's page lists it, and
  // --requeue gives it to a verifier that can judge it.
  void AGameNoVerifierCanJudgeHoldsNoneBack(const std::string& db) {
    const Challenge first = TakeChallenge(), second = TakeChallenge();
    const Recorded stuck = Record(first.seed), behind = Record(second.seed);
    const std::int64_t stuckId = SubmitQueued(first, stuck), behindId = SubmitQueued(second, behind);
    ASSERT_LT(stuckId, behindId);
    const std::string path = "/api/games/" + std::to_string(stuckId);
    const FailingGame failing;
    failing.Mark(stuck.bytes);
    const ServerCommand worker = StartWorker(db, {"--verifiers", "1", "--game", failing.program});
    const json entered = WaitForVerdict(behindId);
    EXPECT_EQ(entered.value("status", ""), "entered") << entered.dump();
    EXPECT_EQ(Get(path).value("status", ""), "queued");
    kill(worker.pid, SIGTERM);
    const CommandResult stopped = WaitServerCommand(worker);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_NE(stopped.err.find("game " + std::to_string(stuckId) +
                               " could not be verified (the verification failed (exit status 99): cannot read the "
                               "data files); tried again in 5 s"),
              std::string::npos)
        << stopped.err;

    // Its other attempts, each once its wait has passed.
    std::string why;
    std::unique_ptr<Store> store = OpenStore(db, why);
    ASSERT_NE(store, nullptr) << why;
    const std::string reason = "the <verifier> & its \"data\" failed";
    std::int64_t now = std::time(nullptr);
    for (int i = 0; i < MaxQueueAttempts; ++i) {
      now += 100000;
      std::unique_ptr<QueuedJob> job;
      const Lookup found = store->TakeQueued(now, 90, stuck.game.programVersion, {}, job);
      if (found == Lookup::Missing) break;
      ASSERT_EQ(found, Lookup::Found);
      ASSERT_EQ(job->id, stuckId);
      ASSERT_TRUE(job->Retry(reason, now));
    }
    store.reset();
    const json parked = Get(path);
    EXPECT_EQ(parked.value("status", ""), "parked") << parked.dump();
    EXPECT_EQ(parked.value("reason", ""), reason);
    EXPECT_FALSE(parked.contains("total")) << "never replayed: " << parked.dump();
    const std::string page = GetBody("/queue");
    EXPECT_NE(page.find("0 queued, 1 parked"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"n\">" + std::to_string(stuckId) + "</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("the &lt;verifier&gt; &amp; its &quot;data&quot; failed"), std::string::npos) << page;
    EXPECT_EQ(page.find("127.0.0.1"), std::string::npos) << "no address: " << page;

    const CommandResult notQueued = RunServerCommand({"--db", db, "--requeue", std::to_string(behindId)});
    EXPECT_EQ(notQueued.status, 2) << notQueued.err;
    EXPECT_NE(notQueued.err.find("neither queued nor parked"), std::string::npos) << notQueued.err;
    const CommandResult requeued = RunServerCommand({"--db", db, "--requeue", "parked"});
    EXPECT_EQ(requeued.status, 0) << requeued.err;
    EXPECT_NE(requeued.out.find("1 parked game queued again"), std::string::npos) << requeued.out;
    EXPECT_EQ(Get(path).value("status", ""), "queued");
    const ServerCommand working = StartWorker(db);
    const json verdict = WaitForVerdict(stuckId);
    EXPECT_EQ(verdict.value("status", ""), "entered") << verdict.dump();
    EXPECT_EQ(verdict.value("total", -1), VerdictTotal(stuck.verdict));
    kill(working.pid, SIGTERM);
    EXPECT_EQ(WaitServerCommand(working).status, 0);
  }
};

// With no verifier of its own the server still refuses each unfinished
// game at once, nothing queued; a game played to its end beside them is
// queued and entered by a worker.
void QueuedServerTest::UnfinishedGamesAreNotQueued(const std::string& db) {
  for (const Unfinished& u : UnfinishedGames) {
    const Challenge challenge = TakeChallenge();
    const auto [status, answer] = Submit(challenge.token, "Ann", Record(challenge.seed, {}, u.keys).bytes);
    EXPECT_EQ(status, 422) << u.what << ": " << answer.dump();
    EXPECT_EQ(answer.value("error", ""), NotPlayedToItsEnd) << u.what;
  }
  const Challenge challenge = TakeChallenge();
  const Recorded whole = Record(challenge.seed);
  const std::int64_t id = SubmitQueued(challenge, whole);
  AWorkerEnters(db, id, VerdictTotal(whole.verdict));
}

TEST_F(QueuedServerTest, AGameNotPlayedToItsEndIsNotQueued) { UnfinishedGamesAreNotQueued(server_.database()); }

TEST_F(QueuedServerTest, AGameQueuedIsAnswered202AndEnteredByAWorker) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  const int total = VerdictTotal(recorded.verdict);
  ASSERT_GT(total, 0) << recorded.verdict;
  const std::string before = AllTables();
  const std::int64_t id = SubmitQueued(challenge, recorded);
  ASSERT_GT(id, 0);
  const std::string path = "/api/games/" + std::to_string(id);
  const json queued = Get(path);
  EXPECT_EQ(queued.value("status", ""), "queued");
  EXPECT_FALSE(queued.contains("total")) << "a total not yet replayed is the client's word: " << queued.dump();
  EXPECT_EQ(AllTables(), before) << "a queued game is in no table";
  EXPECT_EQ(GetBody(path + "/recording"), recorded.bytes);
  ExpectResentAnswered(challenge, recorded, 202, id);

  // A rebuild leaves it to the workers.
  const CommandResult rebuilt =
      RunServerCommand({"--db", server_.database(), "--data", server_.dataDir(), "--rebuild"});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("0 entered, 0 refused, 1 still queued"), std::string::npos) << rebuilt.out;
  EXPECT_EQ(Get(path).value("status", ""), "queued");

  const CommandResult stopped = AWorkerEnters(server_.database(), id, total);
  EXPECT_NE(stopped.err.find("stopped"), std::string::npos) << stopped.err;
  // Its verdict now, to a client that heard "queued" and sends it again.
  ExpectResentAnswered(challenge, recorded, 201, id);
}

TEST_F(QueuedServerTest, AGameNoVerifierCanJudgeHoldsNoneBackIsParkedAndQueuedAgain) {
  AGameNoVerifierCanJudgeHoldsNoneBack(server_.database());
}

// One verifying slot, and a game that takes a second to verify.
class OneSlotServerTest : public QueuedServerTest {
 protected:
  explicit OneSlotServerTest(const SlowGame& game = SlowGame())
      : QueuedServerTest({"--verifiers", "1", "--game", game.program}), game_(game) {}
  SlowGame game_;
};

TEST_F(OneSlotServerTest, AGameQueuedWhileTheSlotIsBusyIsEnteredByTheServerItself) {
  const Challenge first = TakeChallenge(), second = TakeChallenge();
  const Recorded firstGame = Record(first.seed), secondGame = Record(second.seed);
  std::pair<int, json> firstAnswer;
  std::thread submitting([&] { firstAnswer = Submit(first.token, "First", firstGame.bytes); });
  for (int i = 0; i < 300 && access(game_.begun.c_str(), F_OK) != 0; ++i) usleep(20000);
  ASSERT_EQ(access(game_.begun.c_str(), F_OK), 0) << server_.Log();
  // The slot is busy with the first: the second is queued, and taken by
  // the same slot once it is free, no worker needed.
  const std::int64_t id = SubmitQueued(second, secondGame);
  submitting.join();
  EXPECT_EQ(firstAnswer.first, 201) << firstAnswer.second.dump();
  EXPECT_EQ(firstAnswer.second.value("total", -1), VerdictTotal(firstGame.verdict));
  // The tables read all along, so that an answer is kept from before the
  // verdict: the server's own slot entering the game makes them again.
  json verdict;
  for (int i = 0; i < 6000; ++i) {
    GetBody("/api/tables/all");
    verdict = Get("/api/games/" + std::to_string(id));
    if (verdict.value("status", "") != "queued") break;
    usleep(5000);
  }
  EXPECT_EQ(verdict.value("status", ""), "entered") << verdict.dump() << server_.Log();
  EXPECT_EQ(verdict.value("total", -1), VerdictTotal(secondGame.verdict));
  EXPECT_EQ(Get("/api/tables/all")["entries"].size(), 2u);
}

// A database standing in for a streaming replica, holding a row that the
// server's own database does not.
struct Replica {
  std::string path;
  Replica() {
    path = MakeTempDir() + "/replica.db";
    std::string why;
    std::unique_ptr<Store> store = OpenStore(path, why);
    if (!store || !store->AddChallenge({"replica-token", 1, 4000000000, false})) return;
    NewGame game;
    game.token = "replica-token";
    game.name = "Replica Rita";
    game.recording = "r";
    game.status = GameStatus::Entered;
    game.structure = 2;
    game.speed = "Normal";
    game.total = 4321;
    game.enteredAt = 1000;
    std::int64_t id = 0;
    if (store->SaveGame(game, id) != SaveOutcome::Saved) path.clear();
  }
};

class ReplicaServerTest : public ServerTest {
 protected:
  explicit ReplicaServerTest(const Replica& replica = Replica()) : ServerTest({"--read-db", replica.path}) {}
};

TEST_F(ReplicaServerTest, TheTablesAreReadFromTheReadDatabase) {
  for (const char* table : {"/api/tables/all", "/api/tables/2"}) {
    const json t = Get(table);
    ASSERT_EQ(t["entries"].size(), 1u) << table << ": " << t.dump();
    EXPECT_EQ(t["entries"][0].value("name", ""), "Replica Rita") << table;
    EXPECT_EQ(t["entries"][0].value("total", 0), 4321) << table;
  }
  EXPECT_NE(GetBody("/").find("Replica Rita"), std::string::npos);
  // A game goes to the primary, which answers its rank and its status; the
  // tables show it once the replica has it, which this one never will.
  const Challenge challenge = TakeChallenge();
  const auto [status, answer] = Submit(challenge.token, "Ann", Record(challenge.seed).bytes);
  ASSERT_EQ(status, 201) << answer.dump();
  EXPECT_EQ(answer.value("rank", 0), 1);
  EXPECT_EQ(Get("/api/games/" + std::to_string(answer.value("game", 0))).value("status", ""), "entered");
  EXPECT_EQ(Get("/api/tables/all")["entries"].size(), 1u);
  EXPECT_EQ(GetBody("/").find(">Ann<"), std::string::npos);
}

TEST_F(ServerTest, APasswordInTheDatabaseUrlIsRefusedAndNeverShown) {
  for (const std::string url : {"postgresql://ann:s3cret@127.0.0.1:1/world", "postgres://127.0.0.1/world?password=s3cret"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--db", url, "--data", server_.dataDir()},
          std::vector<std::string>{"--db", server_.database(), "--read-db", url, "--data", server_.dataDir()},
          std::vector<std::string>{"--db", url, "--remove", "1"}}) {
      const CommandResult refused = RunServerCommand(args);
      EXPECT_EQ(refused.status, 1) << url;
      EXPECT_TRUE(OneLine(refused.err)) << refused.err;
      EXPECT_NE(refused.err.find("PGPASSFILE"), std::string::npos) << refused.err;
      EXPECT_EQ((refused.out + refused.err).find("s3cret"), std::string::npos) << refused.err;
    }
  }
}

// TMPDIR given as a path relative to the folder the server starts in.
class RelativeTmpDirTest : public ServerTest {
 protected:
  RelativeTmpDirTest() : ServerTest({}, "temp") {}
};

TEST_F(RelativeTmpDirTest, ARealGameIsVerifiedAndAFolderThatIsNotThereIsRefused) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  const auto [status, answer] = Submit(challenge.token, "Ann", recorded.bytes);
  ASSERT_EQ(status, 201) << answer.dump() << server_.Log();
  EXPECT_EQ(answer.value("status", ""), "entered");
  EXPECT_EQ(answer.value("total", -1), VerdictTotal(recorded.verdict));
  // Its temporary folder went where the relative path pointed.
  bool inTemp = false;
  for (const auto& entry : std::filesystem::directory_iterator(server_.folder() + "/temp"))
    inTemp = inTemp || entry.path().filename().string().rfind("stakblok-server-", 0) == 0;
  EXPECT_TRUE(inTemp);

  const CommandResult refused = RunServerCommand({"--db", "world.db", "--data", server_.dataDir()}, "no/such/folder");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(OneLine(refused.err)) << refused.err;
  EXPECT_NE(refused.err.find("TMPDIR"), std::string::npos) << refused.err;
}

// The server's temporary folders in `dir`.
std::vector<std::string> ServerTempDirs(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("stakblok-server-", 0) == 0) found.push_back(entry.path().string());
  return found;
}

// The pid of `parent`'s child whose command line has `word`; 0 if none.
pid_t ChildWith(pid_t parent, const std::string& word) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFileBytes(entry.path().string() + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos || std::atoi(stat.c_str() + end + 4) != parent) continue;
    std::string command = ReadFileBytes(entry.path().string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(word) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// Whether a process has ended (a zombie whose new parent has not reaped
// it yet has).
bool Ended(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || stat.compare(end + 2, 1, "Z") == 0;
}

struct HeldGameFirst {
  HeldGame game_;  // made before the server, which is told of it
};

class KilledServerTest : public HeldGameFirst, public ServerTest {
 protected:
  KilledServerTest() : ServerTest({"--game", game_.program}) {}
};

TEST_F(KilledServerTest, ItsVerifyingGameEndsWithItAndTheNextServerRemovesItsFolder) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  std::thread sender([&] { Submit(challenge.token, "Ann", recorded.bytes); });
  ASSERT_TRUE(game_.WaitBegun()) << server_.Log();
  const pid_t verifying = ChildWith(server_.pid(), "--verify");
  ASSERT_GT(verifying, 0);
  const std::vector<std::string> killed = ServerTempDirs(server_.folder());
  ASSERT_EQ(killed.size(), 1u);
  server_.Kill();
  sender.join();
  // The held game would go on for 10 s; killed with the server it ends
  // at once.
  for (int i = 0; i < 100 && !Ended(verifying); ++i) usleep(50000);
  EXPECT_TRUE(Ended(verifying));
  game_.Release();

  // A server running with the same TMPDIR keeps its own folder; one
  // starting after removes the killed one's, and its own at its end.
  const ServerCommand live = StartServerCommand(
      {"--listen", "127.0.0.1:0", "--db", "live.db", "--data", server_.dataDir(), "--game", game_.program},
      server_.folder());
  for (int i = 0; i < 200 && ReadFileBytes(live.err).find("listening") == std::string::npos; ++i) usleep(50000);
  ASSERT_NE(ReadFileBytes(live.err).find("listening"), std::string::npos) << ReadFileBytes(live.err);
  const CommandResult rebuilt = RunServerCommand(
      {"--db", server_.database(), "--data", server_.dataDir(), "--game", game_.program, "--rebuild"}, server_.folder());
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  const std::vector<std::string> left = ServerTempDirs(server_.folder());
  kill(live.pid, SIGTERM);
  EXPECT_EQ(WaitServerCommand(live).status, 0);
  ASSERT_EQ(left.size(), 1u) << "the live server's alone";
  EXPECT_NE(left[0], killed[0]);
  EXPECT_TRUE(ServerTempDirs(server_.folder()).empty());
}

// The same on PostgreSQL, with a database of its own in the tests' cluster.
struct PostgresDatabase {
  std::string why, url;  // in this order: url is made with why
  PostgresDatabase() : url(NewPostgresDatabase(why)) {}
};

class PostgresServerTest : public QueuedServerTest {
 protected:
  explicit PostgresServerTest(const PostgresDatabase& db = PostgresDatabase())
      : QueuedServerTest({"--db", db.url, "--verifiers", "0"}), db_(db) {}
  void SetUp() override {
    ASSERT_FALSE(db_.url.empty()) << db_.why;
    QueuedServerTest::SetUp();
  }
  PostgresDatabase db_;
};

TEST_F(PostgresServerTest, AGameQueuedIsEnteredByAWorkerBesideTheServer) {
  // The log names the database without its user.
  const std::string log = server_.Log();
  EXPECT_NE(log.find("database postgresql://127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("@"), std::string::npos) << log;

  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  const int total = VerdictTotal(recorded.verdict);
  ASSERT_GT(total, 0) << recorded.verdict;
  const std::int64_t id = SubmitQueued(challenge, recorded);
  EXPECT_EQ(Get("/api/games/" + std::to_string(id)).value("status", ""), "queued");
  EXPECT_TRUE(Get("/api/tables/all")["entries"].empty());
  EXPECT_EQ(GetBody("/api/games/" + std::to_string(id) + "/recording"), recorded.bytes);

  ExpectResentAnswered(challenge, recorded, 202, id);

  const CommandResult stopped = AWorkerEnters(db_.url, id, total);
  EXPECT_EQ(stopped.err.find("@"), std::string::npos) << stopped.err;
  ExpectResentAnswered(challenge, recorded, 201, id);

  // Another server on the same database, as a restart or a second front
  // end: the schema is there already, and so is the game.
  ServerProcess again({"--db", db_.url});
  ASSERT_TRUE(again.started()) << again.Log();
  httplib::Client client = again.Client();
  const httplib::Result res = client.Get("/api/tables/all");
  ASSERT_TRUE(res);
  const json all = json::parse(res->body, nullptr, false);
  ASSERT_EQ(all["entries"].size(), 1u) << res->body;
  EXPECT_EQ(all["entries"][0].value("game", std::int64_t{0}), id);
}

TEST_F(PostgresServerTest, AGameNotPlayedToItsEndIsNotQueued) { UnfinishedGamesAreNotQueued(db_.url); }

TEST_F(PostgresServerTest, AWorkerKilledInTheMiddleOfAGameLeavesItToAnotherAndItIsEnteredOnce) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  const std::int64_t id = SubmitQueued(challenge, recorded);
  const SlowGame slow;
  const ServerCommand dying = StartWorker(db_.url, {"--game", slow.program});
  for (int i = 0; i < 500 && access(slow.begun.c_str(), F_OK) != 0; ++i) usleep(20000);
  ASSERT_EQ(access(slow.begun.c_str(), F_OK), 0) << "the first worker never took the game";
  kill(dying.pid, SIGKILL);
  EXPECT_EQ(WaitServerCommand(dying).status, -1);
  EXPECT_EQ(Get("/api/games/" + std::to_string(id)).value("status", ""), "queued");

  AWorkerEnters(db_.url, id, VerdictTotal(recorded.verdict));
}


TEST_F(PostgresServerTest, AGameNoVerifierCanJudgeHoldsNoneBackIsParkedAndQueuedAgain) {
  AGameNoVerifierCanJudgeHoldsNoneBack(db_.url);
}

TEST_F(PostgresServerTest, ADroppedConnectionIsMadeAgainAndADatabaseGoneAnswers503) {
  TakeChallenge();
  EXPECT_EQ(Get("/api/tables/all")["entries"].size(), 0u);
  // Every session of the server ended by the database, as a restart would.
  const std::string name = db_.url.substr(db_.url.rfind('/') + 1);
  std::string why;
  ASSERT_TRUE(RunPostgres(db_.url,
                          "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database() "
                          "AND pid <> pg_backend_pid()",
                          why))
      << why;
  // A write first, which cannot be tried again blindly: its connection is
  // found dead and made again before it is used.
  EXPECT_EQ(TakeChallenge().token.size(), 32u) << "a write after the drop";
  EXPECT_EQ(Get("/health").value("status", ""), "ok");
  EXPECT_TRUE(Get("/api/tables/all")["entries"].is_array());
  // The database gone: our fault, said as 503 (once the tables kept are
  // stale).
  ASSERT_TRUE(RunPostgres(PostgresUrl(why), "DROP DATABASE " + name + " WITH (FORCE)", why)) << why;
  WaitOutTheKeptTables();
  EXPECT_TRUE(Get("/health", 503).contains("error"));
  EXPECT_TRUE(Get("/api/tables/all", 503).contains("error"));
  EXPECT_TRUE(Get("/api/games/1", 503).contains("error"));
  httplib::Client client = server_.Client();
  const httplib::Result res = client.Post("/api/challenges", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503) << res->body;
}

// How often `said` is in `log`.
int Count(const std::string& log, const std::string& said) {
  int n = 0;
  for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
  return n;
}

// Waits up to `seconds` for `done`, looking every 100 ms.
bool WaitUntil(const std::function<bool()>& done, int seconds = 30) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    usleep(100000);
  }
  return done();
}

constexpr const char* ReadFromThePrimary = "tables read from the primary until the replica has them";
constexpr const char* ReadFromTheReplica = "tables read from the replica";

// A primary and a replica of the test's own, with a database "world" on
// both, made before the server that is given them.
struct ReplicatedWorld {
  ReplicatedCluster cluster;
  std::string primary, replica, why;
  // `paused`: the replica's replay paused once it has the (empty) database,
  // so that it gets nothing the server writes until resumed.
  explicit ReplicatedWorld(bool paused) {
    if (cluster.primary.empty()) {
      why = cluster.why;
      return;
    }
    primary = ReplicatedCluster::Database(cluster.primary, "world");
    replica = ReplicatedCluster::Database(cluster.replica, "world");
    std::string value;
    if (!RunPostgres(cluster.primary, "CREATE DATABASE world", why) ||
        !WaitUntil([&] { return PostgresValue(replica, "SELECT 1", value, why); }) ||
        (paused && !Replay(false))) {
      primary.clear();
      why = "the pair is not ready: " + why;
    }
  }
  // Replay on the replica resumed or paused (and waited for until it is).
  bool Replay(bool on) {
    if (!RunPostgres(replica, on ? "SELECT pg_wal_replay_resume()" : "SELECT pg_wal_replay_pause()", why)) return false;
    std::string state;
    return on || WaitUntil([&] {
             return PostgresValue(replica, "SELECT pg_get_wal_replay_pause_state()", state, why) && state == "paused";
           });
  }
  std::vector<std::string> Args() const { return {"--db", primary, "--read-db", replica}; }
};

class ReplicatedServerTest : public ServerTest {
 protected:
  explicit ReplicatedServerTest(ReplicatedWorld* world) : ServerTest(world->Args()) {}
  void SetUpWorld(const ReplicatedWorld& world) {
    if (world.primary.empty() && world.why.find("no PostgreSQL") != std::string::npos) GTEST_SKIP() << world.why;
    ASSERT_FALSE(world.primary.empty()) << world.why;
    ServerTest::SetUp();
  }
  // A game played and sent: entered (201), its number.
  std::int64_t Enter(const std::string& name) {
    const Challenge challenge = TakeChallenge();
    const auto [status, answer] = Submit(challenge.token, name, Record(challenge.seed).bytes);
    EXPECT_EQ(status, 201) << answer.dump() << server_.Log();
    return answer.value("game", std::int64_t{0});
  }
};

struct PausedWorldFirst {
  ReplicatedWorld world_{true};
};

class ReplicaBehindServerTest : public PausedWorldFirst, public ReplicatedServerTest {
 protected:
  ReplicaBehindServerTest() : ReplicatedServerTest(&world_) {}
  void SetUp() override { SetUpWorld(world_); }
};

TEST_F(ReplicaBehindServerTest, TheTablesComeFromThePrimaryUntilTheReplicaHasThemThenSayHowOldTheyAre) {
  // Started before the replica has the schema the server gave the primary.
  EXPECT_EQ(Count(server_.Log(), ReadFromThePrimary), 1) << server_.Log();
  const std::int64_t first = Enter("Ann");
  WaitOutTheKeptTables();
  const json fromPrimary = Get("/api/tables/all");
  ASSERT_EQ(fromPrimary["entries"].size(), 1u) << fromPrimary.dump();
  EXPECT_FALSE(fromPrimary.contains("asOf")) << fromPrimary.dump();

  // Given the schema, the replica takes the reads over.
  ASSERT_TRUE(world_.Replay(true)) << world_.why;
  ASSERT_TRUE(WaitUntil([&] { return server_.Log().find(ReadFromTheReplica) != std::string::npos; })) << server_.Log();
  ASSERT_TRUE(WaitUntil([&] { return Get("/api/tables/all").contains("asOf"); }));
  const json fromReplica = Get("/api/tables/all");
  ASSERT_EQ(fromReplica["entries"].size(), 1u) << fromReplica.dump();
  EXPECT_EQ(fromReplica["entries"][0].value("game", std::int64_t{0}), first);

  // Behind: the player's own game is there at once, the tables say how
  // old they are, and the page says so once it is more than a moment.
  ASSERT_TRUE(world_.Replay(false)) << world_.why;
  const std::int64_t second = Enter("Bob");
  const json own = Get("/api/games/" + std::to_string(second));
  EXPECT_EQ(own.value("status", ""), "entered") << own.dump();
  EXPECT_EQ(own.value("name", ""), "Bob");
  std::string page;
  ASSERT_TRUE(WaitUntil([&] { return (page = GetBody("/")).find("As of ") != std::string::npos; })) << page;
  const json behind = Get("/api/tables/all");
  ASSERT_EQ(behind["entries"].size(), 1u) << behind.dump();
  const std::string asOf = behind.value("asOf", "");
  ASSERT_EQ(asOf.size(), 20u) << behind.dump();
  EXPECT_LE(asOf, own.value("date", "")) << "older than the game it lacks";
  EXPECT_NE(page.find("As of " + asOf.substr(11, 8) + " UTC"), std::string::npos) << page;
  EXPECT_EQ(page.find(">Bob<"), std::string::npos);

  // The replica gone: the primary answers, said once.
  ASSERT_TRUE(world_.cluster.StopReplica());
  ASSERT_TRUE(WaitUntil([&] { return Count(server_.Log(), ReadFromThePrimary) == 2; })) << server_.Log();
  WaitOutTheKeptTables();
  for (int i = 0; i < 5; ++i) {
    const json again = Get("/api/tables/all");
    EXPECT_EQ(again["entries"].size(), 2u) << again.dump();
    EXPECT_FALSE(again.contains("asOf")) << again.dump();
    WaitOutTheKeptTables();
  }
  EXPECT_EQ(GetBody("/").find("As of "), std::string::npos);
  EXPECT_EQ(Count(server_.Log(), ReadFromThePrimary), 2) << server_.Log();
}

class UnreachedReplicaServerTest : public ServerTest {
 protected:
  explicit UnreachedReplicaServerTest(const PostgresDatabase& db = PostgresDatabase())
      : ServerTest({"--db", db.url, "--read-db", "postgresql://stakblok@127.0.0.1:1/world"}), db_(db) {}
  void SetUp() override {
    ASSERT_FALSE(db_.url.empty()) << db_.why;
    ServerTest::SetUp();
  }
  PostgresDatabase db_;
};

TEST_F(UnreachedReplicaServerTest, TheServerStartsAndReadsTheTablesFromThePrimary) {
  const std::string log = server_.Log();
  EXPECT_EQ(Count(log, ReadFromThePrimary), 1) << log;
  EXPECT_EQ(log.find(ReadFromTheReplica), std::string::npos) << log;
  EXPECT_EQ(GetBody("/api/tables/all"), "{\"entries\":[],\"structure\":\"all\"}\n");
  const Challenge challenge = TakeChallenge();
  const auto [status, answer] = Submit(challenge.token, "Ann", Record(challenge.seed).bytes);
  ASSERT_EQ(status, 201) << answer.dump();
  WaitOutTheKeptTables();
  EXPECT_EQ(Get("/api/tables/all")["entries"].size(), 1u);
}

struct StreamingWorldFirst {
  ReplicatedWorld world_{false};
};

class HeldPrimaryServerTest : public StreamingWorldFirst, public ReplicatedServerTest {
 protected:
  HeldPrimaryServerTest() : ReplicatedServerTest(&world_) {}
  void SetUp() override { SetUpWorld(world_); }
  void TearDown() override { world_.cluster.HoldPrimary(false); }
};

TEST_F(HeldPrimaryServerTest, SubmissionsAre503WithinSecondsReadsGoOnAndThePoolComesBack) {
  const std::int64_t entered = Enter("Ann");
  ASSERT_TRUE(WaitUntil([&] { return Get("/api/tables/all")["entries"].size() == 1; }));
  // A replica that keeps up is not said to be behind.
  EXPECT_EQ(GetBody("/").find("As of "), std::string::npos);
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);

  // Its connections open and nothing answering, as a primary cut off.
  ASSERT_TRUE(world_.cluster.HoldPrimary(true));
  httplib::Client client = server_.Client();
  const httplib::Params params = {{"token", challenge.token}, {"name", "Bob"}};
  const auto sent = std::chrono::steady_clock::now();
  const httplib::Result refused =
      client.Post(httplib::append_query_params("/api/games", params).c_str(), recorded.bytes, "application/octet-stream");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503) << refused->body;
  EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
  EXPECT_LT(waited, 20.0) << "well inside a client's 90 s";
  std::printf("a submission to a held primary was answered 503 after %.1f s\n", waited);
  const httplib::Result noChallenge = client.Post("/api/challenges", "", "application/json");
  ASSERT_TRUE(noChallenge);
  EXPECT_EQ(noChallenge->status, 503);
  EXPECT_EQ(noChallenge->get_header_value("Retry-After"), "5");

  // The reads go on from the replica, the player's game among them.
  const json tables = Get("/api/tables/all");
  ASSERT_EQ(tables["entries"].size(), 1u) << tables.dump();
  EXPECT_TRUE(tables.contains("asOf"));
  EXPECT_EQ(Get("/api/games/" + std::to_string(entered)).value("status", ""), "entered");

  // Back: the pool makes its connections again and the token is still good.
  ASSERT_TRUE(world_.cluster.HoldPrimary(false));
  int status = 0;
  json answer;
  ASSERT_TRUE(WaitUntil([&] {
    std::tie(status, answer) = Submit(challenge.token, "Bob", recorded.bytes);
    return status != 503;
  }));
  EXPECT_EQ(status, 201) << answer.dump();
  EXPECT_EQ(Get("/health").value("status", ""), "ok");
}

TEST_F(PostgresServerTest, AWorkerCutOffHoldingAGameLosesItToAnotherAndItsLateVerdictIsDropped) {
  const Challenge challenge = TakeChallenge();
  const Recorded recorded = Record(challenge.seed);
  const std::int64_t id = SubmitQueued(challenge, recorded);
  const SlowGame slow;
  // Its claim's session may idle two seconds: a stopped worker stands for
  // one whose machine lost the network.
  const ServerCommand cut = StartServerCommand(
      {"--worker", "--db", db_.url, "--data", server_.dataDir(), "--game", slow.program}, "",
      {"STAKBLOK_CLAIM_IDLE_SECONDS=2"});
  ASSERT_TRUE(WaitUntil([&] { return access(slow.begun.c_str(), F_OK) == 0; })) << "the first worker took nothing";
  kill(cut.pid, SIGSTOP);
  AWorkerEnters(db_.url, id, VerdictTotal(recorded.verdict));

  kill(cut.pid, SIGCONT);
  const std::string game = "game " + std::to_string(id);
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(cut.err).find(game) != std::string::npos; })) << ReadFileBytes(cut.err);
  kill(cut.pid, SIGTERM);
  const CommandResult stopped = WaitServerCommand(cut);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find(game + "'s verdict is dropped"), std::string::npos) << stopped.err;
  ExpectEnteredOnce(id, VerdictTotal(recorded.verdict));
  EXPECT_EQ(Get("/api/games/" + std::to_string(id)).value("name", ""), "Queued Quinn");
}

}  // namespace
