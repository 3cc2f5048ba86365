// The score server under load: fifty clients on loopback submitting five
// hundred real games at once, honest ones mixed with each kind of refusal;
// and the same load with the server killed (SIGKILL) in the middle of it,
// then started again on the same database (with workers, one of them
// killed too, and another started). One table of stores runs both.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/replay_file.h"
#include "server/store.h"
#include "postgres_db.h"
#include "seeded_games.h"
#include "server_process.h"
#include "support/headless_run.h"

using nlohmann::json;

namespace {

constexpr int Clients = 50, Games = 500;

struct StoreKind {
  const char* name;
  // What --db is given for a new, empty store; empty, with why, when none
  // can be made.
  std::function<std::string(std::string& why)> where;
  // After a crash: "ok" when the database finds itself whole, or why not.
  std::function<std::string(const std::string&)> integrity;
  std::vector<std::string> serverArgs;
  int workers = 0;  // --worker processes beside the server
};

std::string SqliteIntegrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string said = "cannot open it";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    said.clear();
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) said += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return said;
}

// PostgreSQL makes itself whole from its log: it must answer, its schema
// as this server knows it.
std::string PostgresIntegrity(const std::string& url) {
  std::string why;
  std::unique_ptr<Store> store = OpenStore(url, why);
  if (!store) return why;
  return store->Healthy() ? "ok" : "it does not answer";
}

std::string NewSqliteDatabase(std::string&) { return MakeTempDir() + "/world.db"; }

const StoreKind Kinds[] = {
    {"sqlite", NewSqliteDatabase, SqliteIntegrity, {}, 0},
    {"postgresql", NewPostgresDatabase, PostgresIntegrity, {}, 0},
    // Every game queued by the server and verified by two workers.
    {"sqlite_workers", NewSqliteDatabase, SqliteIntegrity, {"--verifiers", "0"}, 2},
    {"postgresql_workers", NewPostgresDatabase, PostgresIntegrity, {"--verifiers", "0"}, 2},
};

// What a submission is, and so what it must be answered.
enum class Kind { Honest, SentTwice, TotalRaised, WrongSeed, Truncated, BadName };
// Every ten games: five honest, one of each other kind.
constexpr Kind Mix[] = {Kind::Honest, Kind::TotalRaised, Kind::Honest,    Kind::BadName, Kind::Honest,
                        Kind::WrongSeed, Kind::Honest,  Kind::Truncated, Kind::Honest,  Kind::SentTwice};

bool Stored(Kind kind) { return kind == Kind::Honest || kind == Kind::SentTwice || kind == Kind::TotalRaised; }

struct Answer {
  int status = -1;  // -1: none came (the connection failed or the server died)
  json body;
};

struct Submission {
  Kind kind = Kind::Honest;
  std::string token, name, bytes;
  std::int32_t total = 0;  // what the game really scored
  std::vector<Answer> answers;
  std::int64_t id = 0;     // the game's number, once an answer gave it
  json verdict;            // GET /api/games/ID once it is no longer queued
};

bool Accepted(const Answer& a) { return a.status == 201 || a.status == 202; }
bool TokenUsed(const Answer& a) { return a.status == 409 && a.body.value("error", "") == "the token has been used"; }

class ServerLoadTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    std::string why;
    where_ = GetParam().where(why);
    ASSERT_FALSE(where_.empty()) << why;
    Start();
    ASSERT_TRUE(server_->started()) << server_->Log();
    // Before the clock starts: every challenge taken, and a real game
    // played from each one's seed.
    httplib::Client client = server_->Client();
    std::vector<std::string> seeds;
    submissions_.resize(Games);
    for (Submission& s : submissions_) {
      const httplib::Result res = client.Post("/api/challenges", "", "application/json");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 201) << res->body;
      const json body = json::parse(res->body, nullptr, false);
      s.token = body.value("token", "");
      seeds.push_back(body.value("seed", ""));
    }
    const std::vector<std::string> recordings = RecordSeededGames(seeds, ShortGameKeys, why);
    ASSERT_EQ(recordings.size(), submissions_.size()) << why;
    for (std::size_t i = 0; i < submissions_.size(); ++i) {
      Submission& s = submissions_[i];
      s.kind = Mix[i % std::size(Mix)];
      s.name = "Player " + std::to_string(i);
      std::vector<ReplayGame> games;
      ASSERT_TRUE(ParseReplay(recordings[i], games, why)) << why;
      ASSERT_EQ(games.size(), 1u);
      ASSERT_EQ(games[0].randomState, std::stoull(seeds[i], nullptr, 16));
      s.total = games[0].total;
      ReplayGame game = games[0];
      switch (s.kind) {
        case Kind::Honest:
        case Kind::SentTwice: s.bytes = recordings[i]; break;
        case Kind::TotalRaised: game.total += 10; s.bytes = EncodeReplay({game}); break;
        case Kind::WrongSeed: game.randomState ^= 1; s.bytes = EncodeReplay({game}); break;
        case Kind::Truncated: s.bytes = recordings[i].substr(0, recordings[i].size() / 2); break;
        case Kind::BadName: s.bytes = recordings[i], s.name = std::string(25, 'N'); break;
      }
    }
  }

  void TearDown() override {
    for (const ServerCommand& worker : workers_) {
      kill(worker.pid, SIGTERM);
      WaitServerCommand(worker);
    }
  }

  // The server on the test's database, and its workers where it has them.
  void Start() {
    std::vector<std::string> args = {"--db", where_};
    args.insert(args.end(), GetParam().serverArgs.begin(), GetParam().serverArgs.end());
    server_ = std::make_unique<ServerProcess>(args);
    while (static_cast<int>(workers_.size()) < GetParam().workers) StartWorker();
  }
  void StartWorker() {
    workers_.push_back(StartServerCommand({"--worker", "--db", where_, "--data", server_->dataDir()}));
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(60, 0);
    return client;
  }

  static Answer Post(httplib::Client& client, const Submission& s) {
    const std::string path = httplib::append_query_params("/api/games", {{"token", s.token}, {"name", s.name}});
    const httplib::Result res = client.Post(path.c_str(), s.bytes, "application/octet-stream");
    if (!res) return {-1, json(httplib::to_string(res.error()))};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // Clients submitting at once, each the next submission not yet answered
  // until none is left; a game sent twice goes again once it is taken.
  // `answered` counts the answers that came.
  void SubmitAll(std::atomic<int>& answered) {
    std::vector<Submission*> open;
    for (Submission& s : submissions_)
      if (s.answers.empty() || s.answers.back().status == -1) open.push_back(&s);
    std::atomic<std::size_t> next{0};
    std::latch ready(Clients);
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
      clients.emplace_back([&] {
        httplib::Client client = Client();
        ready.arrive_and_wait();
        for (std::size_t i; (i = next++) < open.size();) {
          Submission& s = *open[i];
          const bool takenBefore = std::any_of(s.answers.begin(), s.answers.end(), Accepted);
          s.answers.push_back(Post(client, s));
          if (s.answers.back().status != -1) ++answered;
          if (s.kind == Kind::SentTwice && !takenBefore && Accepted(s.answers.back())) {
            s.answers.push_back(Post(client, s));
            if (s.answers.back().status != -1) ++answered;
          }
        }
      });
    for (std::thread& t : clients) t.join();
  }

  // A game's state as the API says it, once a verifier has judged it. A
  // game the killed server (or worker) held is taken again at once: on
  // SQLite its claim names a process that has ended, on PostgreSQL the
  // claim ended with the connection. So within a minute, not the claim's
  // lease of 90 s.
  json Settled(std::int64_t id) {
    httplib::Client client = Client();
    json game;
    for (int i = 0; i < 1200; ++i) {
      const httplib::Result res = client.Get(("/api/games/" + std::to_string(id)).c_str());
      if (res && res->status == 200) {
        game = json::parse(res->body, nullptr, false);
        if (game.value("status", "") != "queued") return game;
      }
      usleep(50000);
    }
    return game;
  }

  // Every answer is one the submission's kind may have; the last is a
  // verdict. A game sent again (the second send, or a try after one that
  // went unanswered before the crash) is told of the same game, never
  // another; a 409 for a game that is stored is right only where an
  // earlier try went unanswered (its game removed since, say).
  void ExpectAnswers(Submission& s) {
    ASSERT_FALSE(s.answers.empty()) << s.name;
    ASSERT_NE(s.answers.back().status, -1) << s.name << ": never answered: " << s.answers.back().body.dump();
    bool taken = false, unanswered = false;
    for (const Answer& a : s.answers) {
      const std::string error = a.body.is_object() ? a.body.value("error", "") : "";
      const std::string said = s.name + ": " + std::to_string(a.status) + " " + a.body.dump();
      if (a.status == -1) {
        unanswered = true;
        continue;
      }
      if (Stored(s.kind) && TokenUsed(a)) {
        EXPECT_TRUE(unanswered || taken) << said;
        taken = true;
        continue;
      }
      switch (s.kind) {
        case Kind::Honest:
        case Kind::SentTwice:
        case Kind::TotalRaised:
          if (taken) {
            EXPECT_EQ(a.body.value("game", std::int64_t{0}), s.id) << said << ": a token used twice";
          }
          if (s.kind == Kind::TotalRaised && a.status == 422) {
            EXPECT_EQ(a.body.value("status", ""), "refused") << said;
            EXPECT_FALSE(a.body.value("reason", "").empty()) << said;
          } else {
            ASSERT_TRUE(Accepted(a)) << said;
            EXPECT_EQ(a.body.value("status", ""), a.status == 201 ? "entered" : "queued") << said;
            if (a.status == 201) {
              EXPECT_EQ(a.body.value("total", -1), s.total) << said;
            }
          }
          s.id = a.body.value("game", std::int64_t{0});
          EXPECT_GT(s.id, 0) << said;
          taken = true;
          break;
        case Kind::WrongSeed:
          EXPECT_EQ(a.status, 422) << said;
          EXPECT_EQ(error, "the game did not start from the challenge's seed") << said;
          EXPECT_FALSE(a.body.contains("game")) << said;
          break;
        case Kind::Truncated:
          EXPECT_EQ(a.status, 400) << said;
          EXPECT_EQ(error.rfind("not a recording", 0), 0u) << said;
          break;
        case Kind::BadName:
          EXPECT_EQ(a.status, 400) << said;
          EXPECT_EQ(error, "a name is 1 to 24 printable characters") << said;
          break;
      }
    }
    if (s.kind == Kind::SentTwice && !unanswered) {
      ASSERT_GE(s.answers.size(), 2u) << s.name;
      EXPECT_EQ(s.answers[s.answers.size() - 2].body.value("game", std::int64_t{0}),
                s.answers.back().body.value("game", std::int64_t{-1}))
          << s.name << ": sent again, it was told of another game";
    }
    if (s.id == 0) return;
    s.verdict = Settled(s.id);
    const std::string status = s.verdict.value("status", "");
    if (s.kind == Kind::TotalRaised) {
      EXPECT_EQ(status, "refused") << s.name << ": " << s.verdict.dump();
      EXPECT_FALSE(s.verdict.value("reason", "").empty()) << s.name;
    } else {
      EXPECT_EQ(status, "entered") << s.name << ": " << s.verdict.dump();
      EXPECT_EQ(s.verdict.value("total", -1), s.total) << s.name;
    }
  }

  // The database itself, through the store: each game that was taken is
  // there exactly once, with its verdict, and there is nothing else.
  void ExpectStored() {
    std::string why;
    std::unique_ptr<Store> store = OpenStore(where_, why);
    ASSERT_NE(store, nullptr) << why;
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(store->GameIds(ids));
    std::map<std::string, std::vector<StoredGame>> byName;
    for (const std::int64_t id : ids) {
      StoredGame game;
      ASSERT_EQ(store->FindGame(id, game), Lookup::Found) << id;
      byName[game.name].push_back(game);
    }
    std::size_t expected = 0;
    for (const Submission& s : submissions_) {
      const auto found = byName.find(s.name);
      if (!Stored(s.kind)) {
        EXPECT_EQ(found, byName.end()) << s.name << " was refused but is stored";
        continue;
      }
      ++expected;
      ASSERT_NE(found, byName.end()) << s.name << " was taken but is not stored";
      ASSERT_EQ(found->second.size(), 1u) << s.name << " is stored more than once";
      const StoredGame& game = found->second[0];
      if (s.id != 0) {
        EXPECT_EQ(game.id, s.id) << s.name;
      }
      if (s.kind == Kind::TotalRaised) {
        EXPECT_EQ(game.status, GameStatus::Refused) << s.name;
        EXPECT_FALSE(game.reason.empty()) << s.name;
      } else {
        EXPECT_EQ(game.status, GameStatus::Entered) << s.name << ": " << game.reason;
        EXPECT_EQ(game.total, s.total) << s.name;
      }
    }
    EXPECT_EQ(ids.size(), expected) << "the database holds games nobody submitted";

    // The table of all structures is the stored entries, best first.
    std::vector<TableEntry> table;
    ASSERT_TRUE(store->Table(0, 100, table));
    httplib::Client client = Client();
    const httplib::Result res = client.Get("/api/tables/all?limit=100");
    ASSERT_TRUE(res);
    const json served = json::parse(res->body, nullptr, false);
    ASSERT_EQ(served["entries"].size(), table.size()) << res->body;
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(served["entries"][i].value("game", std::int64_t{0}), table[i].game) << i;
      EXPECT_EQ(served["entries"][i].value("total", -1), table[i].total) << i;
      if (i > 0) {
        EXPECT_TRUE(table[i - 1].total > table[i].total ||
                    (table[i - 1].total == table[i].total && table[i - 1].game < table[i].game))
            << i;
      }
    }
  }

  std::string where_;
  std::unique_ptr<ServerProcess> server_;
  std::vector<ServerCommand> workers_;
  std::vector<Submission> submissions_;
};

TEST_P(ServerLoadTest, FiftyClientsAtOnceEveryGameTakenEnteredOnceEveryRefusalWithItsReason) {
  std::atomic<int> answered{0};
  SubmitAll(answered);
  for (Submission& s : submissions_) ExpectAnswers(s);
  ExpectStored();
}

TEST_P(ServerLoadTest, KilledInTheMiddleAndStartedAgainItLosesNothingTakenAndEntersNothingTwice) {
  std::atomic<int> answered{0};
  std::thread killer([&] {
    // A quarter of the games answered (at most a minute), then the crash:
    // the server, and a worker while there are games queued for it.
    for (int i = 0; i < 60000 && answered < Games / 4; ++i) usleep(1000);
    server_->Kill();
    if (!workers_.empty()) {
      kill(workers_[0].pid, SIGKILL);
      EXPECT_EQ(WaitServerCommand(workers_[0]).status, -1);
      workers_.erase(workers_.begin());
    }
  });
  SubmitAll(answered);
  killer.join();
  int unanswered = 0;
  for (const Submission& s : submissions_) unanswered += s.answers.back().status == -1;
  ASSERT_GE(answered, Games / 4);
  ASSERT_GT(unanswered, 0) << "the server was not killed in the middle";
  const std::string whole = GetParam().integrity(where_);
  EXPECT_EQ(whole, "ok") << "the database after the crash";

  // Started again on the same database (and another worker for the one
  // killed), every game that went unanswered is sent once more with its
  // token; the games queued before the crash are entered now.
  Start();
  ASSERT_TRUE(server_->started()) << server_->Log();
  SubmitAll(answered);
  for (Submission& s : submissions_) ExpectAnswers(s);
  ExpectStored();
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerLoadTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });

}  // namespace
