// The game's side of the world tables, end to end: headless games played
// with --server against the real server (through a front at a sub-path that
// a test can stop, as a server going down mid-game would), the outbox they
// leave, and --submit.
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/replay_file.h"
#include "seeded_games.h"
#include "server_process.h"
#include "stand_in_games.h"
#include "support/headless_run.h"
#include "support/process.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A game at the default options played to its end, "Ann" typed at the
// high-score entry (as the tests' --name says).
const char* const OneGame = ShortGameKeys;
// The welcome, the menu shown, the end.
const char* const ToTheMenu = "wait 1 Enter wait 1\n";

// The real server behind a front that serves it at /world (a proxy's
// sub-path) and can go away and come back on the same port.
class Front {
 public:
  explicit Front(int serverPort) : serverPort_(serverPort) {}
  ~Front() { Stop(); }
  // On `port` (0: any); with stopAfterChallenge, it stops as soon as it has
  // passed one challenge on.
  // With `certificate` and `key` (PEM files) it speaks HTTPS, as an
  // operator's TLS proxy would.
  bool Start(int port, bool stopAfterChallenge, const std::string& certificate = "", const std::string& key = "") {
    Stop();
    https_ = !certificate.empty();
    if (https_) server_ = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    else server_ = std::make_unique<httplib::Server>();
    server_->Post("/world/api/challenges", [this, stopAfterChallenge](const httplib::Request&, httplib::Response& res) {
      Forward("/api/challenges", "", res);
      // Once: the game asks for the next challenge as soon as it has one,
      // and that request may come in before the stop has taken effect.
      if (!stopAfterChallenge) return;
      std::lock_guard<std::mutex> lock(stopMutex_);
      if (!stopper_.joinable()) stopper_ = std::thread([this] { server_->stop(); });
    });
    server_->Post("/world/api/games", [this](const httplib::Request& req, httplib::Response& res) {
      if (gamesStatus == 0) {
        Forward(httplib::append_query_params("/api/games", req.params), req.body, res);
        return;
      }
      res.status = gamesStatus;
      res.set_content(gamesBody, gamesType);
    });
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) return false;
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
  }
  void Stop() {
    // Stopped once: by the challenge's own stopper, or here.
    std::unique_lock<std::mutex> lock(stopMutex_);
    if (stopper_.joinable()) stopper_.join();
    else if (server_) server_->stop();
    lock.unlock();
    if (listener_.joinable()) listener_.join();
    server_.reset();
  }
  // Not 0: what it answers every game with, in the server's place (a
  // proxy's own page, say).
  int gamesStatus = 0;
  std::string gamesBody, gamesType = "application/json";
  std::string Url() const {
    return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + "/world";
  }
  int port() const { return port_; }

 private:
  void Forward(const std::string& path, const std::string& body, httplib::Response& res) {
    httplib::Client client("127.0.0.1", serverPort_);
    client.set_read_timeout(60, 0);
    const httplib::Result answer = client.Post(path.c_str(), body, "application/octet-stream");
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.set_content(answer->body, "application/json");
  }
  int serverPort_;
  int port_ = 0;
  bool https_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::mutex stopMutex_;  // stopper_: started by a handler, joined here
  std::thread listener_, stopper_;
};

struct TimedRun {
  RunResult result;
  double seconds = 0;
};

std::vector<std::string> OutboxFiles(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory + "/outbox", ignored)) files.push_back(entry.path());
  return files;
}

// The random state a recording's only game began from.
std::uint64_t FirstRandomState(const std::string& bytes) {
  std::vector<ReplayGame> games;
  std::string why;
  EXPECT_TRUE(ParseReplay(bytes, games, why)) << why;
  return games.empty() ? 0 : games[0].randomState;
}

struct Command {
  int status = -1;
  std::string out, err;
};
Command RunStakblok(const std::vector<std::string>& args, const std::string& directory,
                    const std::vector<std::string>& env = {}) {
  const std::string work = MakeTempDir();
  Launch launch;
  launch.env = env;
  launch.argv = {STAKBLOK_EXE};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.directory = directory;
  launch.output = work + "/out";
  launch.error = work + "/err";
  Command command;
  command.status = RunProgram(launch, 120);
  command.out = ReadFileBytes(launch.output);
  command.err = ReadFileBytes(launch.error);
  return command;
}

class WorldGameTest : public ::testing::Test {
 protected:
  explicit WorldGameTest(const std::vector<std::string>& serverArgs = {}) : server_(serverArgs) {}
  void SetUp() override { ASSERT_TRUE(server_.started()) << server_.Log(); }

  std::string ServerUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // A headless run in `directory` (empty: a new one), timed.
  TimedRun Play(const std::string& keys, std::vector<std::string> args, const std::string& directory = "",
                std::vector<std::string> env = {}) {
    RunOptions options;
    options.keys = keys;
    options.args = std::move(args);
    options.directory = directory;
    options.env = std::move(env);
    options.screenshot = false;
    const auto start = std::chrono::steady_clock::now();
    TimedRun run{RunHeadless(options)};
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    return run;
  }

  json Table() {
    httplib::Client client = server_.Client();
    const httplib::Result res = client.Get("/api/tables/all");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body, nullptr, false) : json();
  }

  // A game played while the server went away after its challenge: the
  // folder it was played in, its one outbox file left behind.
  std::string LeaveInOutbox(std::string& file) {
    EXPECT_TRUE(front_.Start(0, true));
    const TimedRun run = Play(OneGame, {"--server", front_.Url(), "--name", "Ann"});
    EXPECT_NE(run.result.err.find("could not be sent"), std::string::npos) << run.result.err;
    const std::vector<std::string> files = OutboxFiles(run.result.directory);
    EXPECT_EQ(files.size(), 1u);
    file = files.empty() ? "" : files[0];
    EXPECT_TRUE(Table()["entries"].empty());
    return run.result.directory;
  }

  ServerProcess server_;
  Front front_{server_.port()};
};

TEST_F(WorldGameTest, AGameWithServerAndNameEntersWithTheTotalTheReplayGives) {
  const TimedRun run = Play(OneGame, {"--server", ServerUrl(), "--name", "Ann"});
  const json entries = Table()["entries"];
  ASSERT_EQ(entries.size(), 1u) << run.result.err;
  EXPECT_EQ(entries[0].value("name", ""), "Ann");
  const int total = entries[0].value("total", -1);
  const std::int64_t game = entries[0].value("game", std::int64_t{0});
  // The rank is said with the table it is in: its game's structure.
  httplib::Client client = server_.Client();
  const httplib::Result stored = client.Get("/api/games/" + std::to_string(game));
  ASSERT_TRUE(stored && stored->status == 200);
  const int structure = json::parse(stored->body, nullptr, false).value("structure", 0);
  const std::string line = "stakblok: game " + std::to_string(game) +
                           " entered the world tables: rank 1 of structure " +
                           std::to_string(structure) + ", 1st of all, total " + std::to_string(total) + "\n";
  EXPECT_NE(run.result.err.find(line), std::string::npos) << run.result.err;

  // The server's copy of the recording, played back by the game itself.
  const httplib::Result recording = client.Get(("/api/games/" + std::to_string(game) + "/recording").c_str());
  ASSERT_TRUE(recording && recording->status == 200);
  WriteFileBytes(run.result.directory + "/sent.sbr", recording->body);
  const Command verify = RunStakblok({"--verify", "sent.sbr"}, run.result.directory);
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find(", total " + std::to_string(total) + ": verified"), std::string::npos) << verify.out;

  // Answered: nothing waits in the outbox, which is the player's alone.
  EXPECT_TRUE(OutboxFiles(run.result.directory).empty());
  struct stat info = {};
  ASSERT_EQ(stat((run.result.directory + "/outbox").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WorldGameTest, TheNameTypedAtTheHighScoreEntryComesBeforeNameAndNoNameSendsNothing) {
  // Pieces dropped until the well is full, the game's end, a name typed.
  std::string untilTheEnd = "wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1\n";
  for (int i = 0; i < 80; ++i) untilTheEnd += "Down wait 1\n";
  untilTheEnd += "Enter wait 1 Enter wait 1 \"Zed\" Enter wait 1\n";
  const TimedRun typed = Play(untilTheEnd, {"--server", ServerUrl(), "--name", "Ann"});
  json entries = Table()["entries"];
  ASSERT_EQ(entries.size(), 1u) << typed.result.err;
  EXPECT_EQ(entries[0].value("name", ""), "Zed");

  // Cut off, so that no name is typed either.
  const TimedRun nameless = Play(CutOffGameKeys, {"--server", ServerUrl()});
  EXPECT_NE(nameless.result.err.find("not sent to the world server: it has no name"), std::string::npos)
      << nameless.result.err;
  EXPECT_EQ(Table()["entries"].size(), 1u);
  EXPECT_TRUE(OutboxFiles(nameless.result.directory).empty());
}

TEST_F(WorldGameTest, AGameNotPlayedToItsEndIsRefusedAndThePlayerIsToldWhy) {
  struct Case {
    const char* what;
    const char* keys;
  };
  for (const Case& c : {Case{"cut off by the program's end", CutOffGameKeys}, Case{"quit during play", QuitGameKeys},
                        Case{"no game begun", NoGameKeys}}) {
    const TimedRun run = Play(c.keys, {"--server", ServerUrl(), "--name", "Ann"});
    EXPECT_NE(run.result.err.find("stakblok: the world server refused the game: the game was not played to its end\n"),
              std::string::npos)
        << c.what << ": " << run.result.err;
    // Answered: nothing left to send again.
    EXPECT_TRUE(OutboxFiles(run.result.directory).empty()) << c.what;
  }
  EXPECT_TRUE(Table()["entries"].empty());
}

TEST_F(WorldGameTest, WithTheServerGoneTheGameIsPlayedWithItsOwnSeedAndStaysLocal) {
  // The random state a game without --server starts from.
  const TimedRun local = Play(OneGame, {"--record", "game.sbr"});
  const std::uint64_t own = FirstRandomState(ReadFileBytes(local.result.directory + "/game.sbr"));

  // Nothing on the port, and a port that takes connections but never
  // answers (the kernel completes them in the listen queue).
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::string goneUrl = ServerUrl();
  server_.Stop();

  for (const std::string& url : {goneUrl, silentUrl}) {
    const TimedRun run = Play(OneGame, {"--server", url, "--name", "Ann", "--record", "game.sbr"});
    EXPECT_EQ(FirstRandomState(ReadFileBytes(run.result.directory + "/game.sbr")), own) << url;
    EXPECT_TRUE(OutboxFiles(run.result.directory).empty()) << url;
    // The menu waits for a challenge no longer than its own bound, not for
    // the link's read timeout (5 s) to run out.
    EXPECT_LT(run.seconds, 4.5) << url;
    std::printf("[ measured ] %s: the run took %.2f s\n", url == goneUrl ? "nothing listening" : "silent server",
                run.seconds);
  }
  close(silent);
}

TEST_F(WorldGameTest, AGameLeftInTheOutboxIsSentAtTheNextStartAndEntersOnceAndItsCopyIsToldTheSame) {
  std::string file;
  const std::string directory = LeaveInOutbox(file);
  ASSERT_FALSE(file.empty());
  const std::string kept = ReadFileBytes(file);
  ASSERT_TRUE(front_.Start(front_.port(), false));

  const TimedRun next = Play(ToTheMenu, {"--server", front_.Url()}, directory);
  EXPECT_NE(next.result.err.find("entered the world tables: rank 1"), std::string::npos) << next.result.err;
  EXPECT_TRUE(OutboxFiles(directory).empty());
  const TimedRun again = Play(ToTheMenu, {"--server", front_.Url()}, directory);
  EXPECT_EQ(again.result.err.find("entered"), std::string::npos) << again.result.err;
  const json entries = Table()["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value("name", ""), "Ann");

  // The same file again (a player who never heard the answer): told what
  // became of the game, which is entered once, and the file leaves the
  // outbox. Other bytes under its token are refused.
  const std::string line = next.result.err.substr(next.result.err.find("stakblok: game "));
  WriteFileBytes(file, kept);
  const TimedRun copy = Play(ToTheMenu, {"--server", front_.Url()}, directory);
  EXPECT_NE(copy.result.err.find(line.substr(0, line.find('\n') + 1)), std::string::npos) << copy.result.err;
  EXPECT_TRUE(OutboxFiles(directory).empty());
  EXPECT_EQ(Table()["entries"].size(), 1u);
  WriteFileBytes(file, kept + "x");
  const TimedRun other = Play(ToTheMenu, {"--server", front_.Url()}, directory);
  EXPECT_NE(other.result.err.find("stakblok: the world server refused the game: the token has been used\n"),
            std::string::npos)
      << other.result.err;
  EXPECT_TRUE(OutboxFiles(directory).empty());
}

TEST_F(WorldGameTest, TheAnswerSaysWhetherTheOutboxKeepsTheGame) {
  const char* const json = "application/json";
  const char* const html = "text/html";
  const char* const stays = "; it stays in the outbox for the next start\n";
  const struct {
    int status;
    const char* type;
    const char* body;
    std::string line;
    bool kept;
  } answers[] = {
      // Settled: refused by the server itself.
      {400, json, R"({"error": "not a recording: \u001b[2J"})", "refused the game: not a recording: \\x1B[2J\n", false},
      {409, json, R"({"error": "the token has been used"})", "refused the game: the token has been used\n", false},
      {403, json, R"({"error": "the token has expired"})", "refused the game: the token has expired\n", false},
      // Not settled: its verdict is still to come.
      {202, json, R"({"game": 7, "status": "queued"})",
       "stakblok: game 7 queued for the world tables; it stays in the outbox until it is verified\n", true},
      {202, json, R"({"game": 8, "status": "parked"})",
       "stakblok: game 8 queued for the world tables; it stays in the outbox until it is verified\n", true},
      {202, json, R"({"status": "judging"})",
       "stakblok: the game is still being judged; it stays in the outbox and its answer is asked for at the next "
       "start\n",
       true},
      // Not the server's answer, or its own trouble.
      {503, json, R"({"error": "the database cannot take the game now; try again"})",
       std::string("could not be sent: the database cannot take the game now; try again") + stays, true},
      {429, json, "", std::string("could not be sent: the world server answered 429") + stays, true},
      {301, html, "", std::string("could not be sent: the world server answered 301") + stays, true},
      {404, html, "<h1>Not Found</h1>", std::string("could not be sent: the world server answered 404") + stays, true},
      {413, html, "<h1>Request Entity Too Large</h1>",
       std::string("could not be sent: the world server answered 413") + stays, true},
      {502, html, "<h1>Bad Gateway</h1>", std::string("could not be sent: the world server answered 502") + stays,
       true},
      // A proxy's JSON 404 is still not the server's refusal.
      {404, json, R"({"error": "no such route"})", std::string("could not be sent: no such route") + stays, true},
  };
  ASSERT_TRUE(front_.Start(0, false));
  for (const auto& a : answers) {
    front_.gamesStatus = a.status;
    front_.gamesType = a.type;
    front_.gamesBody = a.body;
    const TimedRun run = Play(OneGame, {"--server", front_.Url(), "--name", "Ann"});
    EXPECT_NE(run.result.err.find(a.line), std::string::npos) << a.status << ": " << run.result.err;
    EXPECT_EQ(OutboxFiles(run.result.directory).size(), a.kept ? 1u : 0u) << a.status;
  }
}

TEST_F(WorldGameTest, HttpsIsSpokenAndItsCertificateChecked) {
  ASSERT_TRUE(OnPath("openssl")) << "no openssl to make a certificate with (tools/install-deps test)";
  const std::string folder = MakeTempDir();
  Launch make;
  make.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
               "-addext", "subjectAltName=DNS:localhost", "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem"};
  ASSERT_EQ(RunProgram(make, 60), 0);
  ASSERT_TRUE(front_.Start(0, false, folder + "/cert.pem", folder + "/key.pem"));

  // A certificate no one vouches for: no challenge, a local game.
  const TimedRun untrusted = Play(OneGame, {"--server", front_.Url(), "--name", "Ann"});
  EXPECT_TRUE(OutboxFiles(untrusted.result.directory).empty());
  EXPECT_TRUE(Table()["entries"].empty());
  // Trusted (OpenSSL's own variable for its trusted certificates).
  const TimedRun trusted =
      Play(OneGame, {"--server", front_.Url(), "--name", "Ann"}, "", {"SSL_CERT_FILE=" + folder + "/cert.pem"});
  EXPECT_NE(trusted.result.err.find("entered the world tables: rank 1"), std::string::npos) << trusted.result.err;
  EXPECT_EQ(Table()["entries"].size(), 1u);
}

// A game whose challenge has expired by now is sent all the same: the
// server, which may have taken it long ago, says what became of it.
TEST_F(WorldGameTest, AnExpiredGameIsSentForTheServerToJudgeAndAnotherServersWaits) {
  std::string file;
  const std::string directory = LeaveInOutbox(file);
  ASSERT_TRUE(front_.Start(front_.port(), false));
  // Another server's game stays for that server.
  std::string bytes = ReadFileBytes(file);
  const std::size_t server = bytes.find("\nserver ") + 8;
  WriteFileBytes(directory + "/outbox/other.sbo",
                 bytes.substr(0, server) + "http://127.0.0.2:9" + bytes.substr(bytes.find('\n', server)));
  const std::size_t expires = bytes.find("\nexpires ") + 9;
  bytes.replace(expires, bytes.find('\n', expires) - expires, "2026-01-01T00:00:00Z");
  WriteFileBytes(file, bytes);
  // Expired on the server too, as a day passing would leave it.
  const std::size_t token = bytes.find("\ntoken ") + 7;
  ASSERT_TRUE(server_.ExpireChallenge(bytes.substr(token, bytes.find('\n', token) - token)));

  const TimedRun next = Play(ToTheMenu, {"--server", front_.Url()}, directory);
  EXPECT_NE(next.result.err.find("stakblok: the world server refused the game: the token has expired\n"),
            std::string::npos)
      << next.result.err;
  EXPECT_EQ(OutboxFiles(directory), std::vector<std::string>{directory + "/outbox/other.sbo"});
  EXPECT_TRUE(Table()["entries"].empty());
}

TEST_F(WorldGameTest, SubmitSendsAnOutboxFileAndSaysWhatTheServerSaid) {
  std::string file;
  const std::string directory = LeaveInOutbox(file);
  const std::string kept = ReadFileBytes(file);

  const Command gone = RunStakblok({"--server", front_.Url(), "--submit", file}, directory);
  EXPECT_EQ(gone.status, 2) << gone.out << gone.err;
  EXPECT_TRUE(fs::exists(file));

  ASSERT_TRUE(front_.Start(front_.port(), false));
  const Command entered = RunStakblok({"--server", front_.Url(), "--submit", file, "--name", "Bo"}, directory);
  EXPECT_EQ(entered.status, 0) << entered.out << entered.err;
  EXPECT_NE(entered.out.find(": game "), std::string::npos) << entered.out;
  EXPECT_NE(entered.out.find(" entered the world tables: rank 1"), std::string::npos) << entered.out;
  EXPECT_FALSE(fs::exists(file));
  const json entries = Table()["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value("name", ""), "Bo");

  // Sent again, it is told the same; with other bytes, refused.
  WriteFileBytes(file, kept);
  const Command again = RunStakblok({"--server", front_.Url(), "--submit", file}, directory);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, entered.out);
  EXPECT_FALSE(fs::exists(file));
  WriteFileBytes(file, kept + "x");
  const Command refused = RunStakblok({"--server", front_.Url(), "--submit", file}, directory);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("the token has been used"), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(file));

  // A recording alone holds no token; a file for another server is not sent.
  WriteFileBytes(directory + "/plain.sbr", kept.substr(kept.find("\n\n") + 2));
  EXPECT_EQ(RunStakblok({"--server", front_.Url(), "--submit", "plain.sbr"}, directory).status, 2);
  WriteFileBytes(file, kept);
  const Command other = RunStakblok({"--server", ServerUrl(), "--submit", file}, directory);
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("its challenge is from " + front_.Url()), std::string::npos) << other.err;
  EXPECT_TRUE(fs::exists(file));
}

// The server's verification held past the client's wait (shortened for
// the test): the client says the game is still being judged and keeps it,
// a resend meanwhile is told the same, and once the verdict is in, the
// next start hears it and empties the outbox, the game entered once.
class HeldWorldGameTest : public WorldGameTest {
 protected:
  explicit HeldWorldGameTest(const HeldGame& game = HeldGame())
      : WorldGameTest({"--game", game.program}), game_(game) {}
  ~HeldWorldGameTest() override { game_.Release(); }
  HeldGame game_;
};

TEST_F(HeldWorldGameTest, AGameWhoseAnswerTookLongerThanTheClientWaitedIsAnsweredAtTheNextSending) {
  const std::vector<std::string> shortWait = {"STAKBLOK_TEST_ANSWER_WAIT=1"};
  const TimedRun played = Play(OneGame, {"--server", ServerUrl(), "--name", "Ann"}, "", shortWait);
  const std::string judging =
      "the game is still being judged; it stays in the outbox and its answer is asked for at the next start\n";
  EXPECT_NE(played.result.err.find("stakblok: " + judging), std::string::npos) << played.result.err;
  ASSERT_TRUE(game_.WaitBegun()) << server_.Log();
  const std::string directory = played.result.directory;
  const std::vector<std::string> files = OutboxFiles(directory);
  ASSERT_EQ(files.size(), 1u);

  // Sent again while the first sending is still played: the same.
  const Command resent = RunStakblok({"--server", ServerUrl(), "--submit", files[0]}, directory, shortWait);
  EXPECT_EQ(resent.status, 2) << resent.out << resent.err;
  EXPECT_NE(resent.out.find(judging), std::string::npos) << resent.out;
  EXPECT_TRUE(fs::exists(files[0]));

  // The verdict is in...
  game_.Release();
  json entries;
  for (int i = 0; i < 300 && entries.empty(); ++i) {
    entries = Table()["entries"];
    if (entries.empty()) usleep(50000);
  }
  ASSERT_EQ(entries.size(), 1u) << server_.Log();
  const std::int64_t game = entries[0].value("game", std::int64_t{0});
  // ...and the next start hears it.
  const TimedRun next = Play(ToTheMenu, {"--server", ServerUrl()}, directory);
  EXPECT_NE(next.result.err.find("stakblok: game " + std::to_string(game) + " entered the world tables: rank 1"),
            std::string::npos)
      << next.result.err;
  EXPECT_TRUE(OutboxFiles(directory).empty());
  EXPECT_EQ(Table()["entries"].size(), 1u);
}

}  // namespace
