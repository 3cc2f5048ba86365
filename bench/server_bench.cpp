// The score server's capacity, on loopback, SQLite and PostgreSQL side by
// side (a cluster of the bench's own, as the tests make one, unless
// STAKBLOK_TEST_POSTGRES names one):
//
// - VerifiedGamesPerCore: 10-minute games played again by the game's own
//   `stakblok --verify`, as the server's verifying child runs it, J at
//   once; games a second in all, per job, and per second of CPU (user +
//   system of the children). The game is bench/replay.sh's: single squares
//   moved and dropped for the whole 10 minutes. Its shapes are forced, which
//   the server refuses before playing, but a blind key script with the
//   random shapes tops out within minutes, and the replay's cost is the
//   game's play alone.
// - SubmissionToTable: 20 submissions a second, each a real game played
//   from its own challenge's seed with 10 minutes of keys; the time from
//   sending it until the API shows it entered (at once when answered 201;
//   polled every 5 ms when queued, 202). Target: the 99th percentile within
//   1 s. On PostgreSQL also with every game queued for two --worker
//   processes.
// - TableReads: 100 clients at once, each its own keep-alive connection,
//   reading /api/tables/all and /api/tables/N in turn for 5 s, each again
//   at once (pace_ms 0: as many as the server gives) and each every 50 ms
//   (2,000 reads a second in all), from a
//   database of 2,000 entered games (written through the store, not
//   verified: only the reading is measured). Target: the 99th percentile
//   under 5 ms.
//
// - FloodedSubmissions: a real game's wait to be entered while another
//   client address floods the server with games (described at the case).
//
//   build/bench_server [--benchmark_filter=REGEX]    (make bench runs it)
//
// Figures on the development machine (15 cores, another build or bench
// often running beside it; ranges are of several runs), before and after
// the tables' answers were kept in memory (table_answers.cpp), the log line
// written without stdio's lock and a connection kept for 100 requests:
//
//   TableReads, 100 clients    before                        after
//   flat out, SQLite           14-17k/s, p99 24-29 ms        135-360k/s, p99 0.7-1.5 ms (5.1)
//   flat out, PostgreSQL       17-23k/s, p99 16-21 ms        140-330k/s, p99 0.8-2.6 ms (4.1)
//   every 50 ms, SQLite        p99 0.5-0.7 ms                p99 0.5-1.3 ms
//   every 50 ms, PostgreSQL    p99 1.2-1.4 ms                p99 0.7-1.1 ms
//   with other jobs loading the machine to a load average of 40, the
//   p99 every 50 ms was 47 ms (SQLite) and 5.4 ms (PostgreSQL) before,
//   6.6 and 3.9 ms after, flat out after 2.8 and 3.4 ms: the clients' own
//   threads are late to the CPU then, and a read is timed from when it
//   was due.
//   SubmissionToTable, median / p99: SQLite 44 / 72 ms, PostgreSQL 46 / 80 ms,
//   queued for 2 workers 144-211 / 540 ms, the same before and after (a
//   worker looks for queued games every 500 ms). This measures until the
//   API says "entered"; a game a worker enters shows in the server's tables
//   up to 100 ms later (TablesFresh), one the server enters at once.
//
//   FloodedSubmissions with cpp-httplib's server (a thread a connection,
//   one verifying queue in order of arrival), one run: the flood of genuine
//   10-minute games (2,340 answered 201, 160 queued, over 16.6 s of the
//   21) kept the real games waiting 366 ms median, 4.5 s at most; with a
//   207-byte game sent 4,000 times (1,939 refused as going another way,
//   2,060 queued) 715 ms median and 31.6 s at most.
//   With the server's own transport, the tests' rates per address opened
//   wide (the shipped ones let one address send 6 games a minute), a share
//   of half the verifiers per address, requests taken in turn by client
//   and a quarter of the queue per client: flooded with the slowest
//   recording --verify accepts (bench/tools/slowest_recording.sh, 0.95 MiB,
//   stopped at the 10 s CPU cap; 270 queued, the rest refused as the
//   queue's share was full), real games waited 108-130 ms median, 294-414
//   ms at most (three runs); by genuine 10-minute games (426 answered 201,
//   2,074 queued over 7 s), 104 ms median, 168 ms at most.
//
// Where the time went, by perf on the server: before, 37 % of its CPU was
// SqliteStore::Table (14 points of it preparing the statement anew), all
// under the one connection's lock, which so queued every read (the server
// used 2.4 of 15 cores, the clients 0.8); on PostgreSQL 10 of the 15 cores
// were busy, the server, its clients and the backends parsing, planning
// and running the same query for every read. Once the tables were kept,
// stderr's lock queued the log lines (5 % of the server's samples were
// threads waiting for it). After, the handler and the kept answers are 4 %
// of the server's CPU; the rest is httplib and loopback TCP (two sends an
// answer, polls between requests), and the machine is the limit: the
// server takes some 8 cores and the 100 clients some 6, and the p99 rises
// to 4-5 ms (the figures in parentheses) when another job takes the rest.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "recording/replay_file.h"
#include "server/store.h"
#include "server/postgres_db.h"
#include "server/seeded_games.h"
#include "server/server_process.h"
#include "support/headless_run.h"
#include "tools/entered_games.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Setup {
  const char* name;
  bool postgres;
  std::vector<std::string> serverArgs;
  int workers;
};
const Setup Setups[] = {
    {"sqlite", false, {}, 0},
    {"postgresql", true, {}, 0},
    {"postgresql, queued for 2 workers", true, {"--verifiers", "0"}, 2},
};

std::string NewDatabase(const Setup& setup, std::string& why) {
  return setup.postgres ? NewPostgresDatabase(why) : MakeTempDir() + "/world.db";
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p / 100 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// bench/replay.sh's game: the single square moved to each column in turn
// and dropped every 2 s, for 10 minutes; `menu` picks the options.
std::string TenMinutesOfKeys(const std::string& menu, double pieceSeconds, int columnStep) {
  std::string keys = menu + "\n";
  for (int piece = 0; piece * pieceSeconds < 600; ++piece) {
    const int column = piece * columnStep % 18 + 2;
    for (int i = column; i < 10; ++i) keys += "Left ";
    for (int i = 10; i < column; ++i) keys += "Right ";
    keys += "wait " + std::to_string(pieceSeconds) + " Down\n";
  }
  return keys;
}

// `keys`, then pieces dropped straight down until the well is full, the
// final score and a name at the high-score entry: only a game played to
// its end enters the world tables.
std::string ToItsEnd(std::string keys) {
  for (int i = 0; i < 40; ++i) keys += "Down wait 0.2 ";
  return keys + "\nEnter wait 1 Enter wait 1 \"Ann\" Enter wait 1\n";
}

// `stakblok --verify game.sbr` in `folder`, as the server's verifying child
// runs it; whether it verified (exit status 0).
bool VerifyOnce(const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execl(STAKBLOK_EXE, STAKBLOK_EXE, "--verify", "game.sbr", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void VerifiedGamesPerCore(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  RunOptions options;
  options.keys = TenMinutesOfKeys("wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter", 2, 1);
  options.args = {"--record", "game.sbr", "1"};
  options.screenshot = false;
  options.timeoutSeconds = 120;
  const RunResult recorded = RunHeadless(options);
  const std::string bytes = ReadFileBytes(recorded.directory + "/game.sbr");
  if (recorded.status != 0 || bytes.empty() || !VerifyOnce(recorded.directory)) {
    state.SkipWithError(("no 10-minute game to verify: " + recorded.err).c_str());
    return;
  }
  constexpr int GamesEach = 20;
  std::atomic<int> failed{0};
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
      threads.emplace_back([&] {
        for (int g = 0; g < GamesEach; ++g)
          if (!VerifyOnce(recorded.directory)) ++failed;
      });
    for (std::thread& t : threads) t.join();
    wall = Seconds(Clock::now() - start);
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
  }
  if (failed > 0) state.SkipWithError("a game did not verify");
  const double games = static_cast<double>(jobs * GamesEach);
  state.counters["games_per_s"] = games / wall;
  state.counters["games_per_s_per_job"] = games / wall / jobs;
  state.counters["games_per_cpu_s"] = games / cpu;
  state.counters["ms_per_game"] = wall * 1000 * jobs / games;
  state.SetLabel(std::to_string(jobs) + " at once, recording " + std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(VerifiedGamesPerCore)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A server with its workers, stopped when it goes.
struct RunningServer {
  std::unique_ptr<ServerProcess> server;
  std::vector<ServerCommand> workers;
  RunningServer(const Setup& setup, const std::string& db) {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), setup.serverArgs.begin(), setup.serverArgs.end());
    server = std::make_unique<ServerProcess>(args);
    for (int i = 0; i < setup.workers; ++i)
      workers.push_back(StartServerCommand({"--worker", "--db", db, "--data", server->dataDir()}));
  }
  ~RunningServer() {
    for (const ServerCommand& w : workers) {
      kill(w.pid, SIGTERM);
      WaitServerCommand(w);
    }
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server->port());
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(60, 0);
    // As a browser does: no request waits on Nagle's algorithm.
    client.set_tcp_nodelay(true);
    return client;
  }
};

void SubmissionToTable(benchmark::State& state) {
  const Setup& setup = Setups[state.range(0)];
  state.SetLabel(setup.name);
  std::string why;
  const std::string db = NewDatabase(setup, why);
  if (db.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const RunningServer running(setup, db);
  if (!running.server->started()) {
    state.SkipWithError("the server did not start");
    return;
  }
  constexpr int Rate = 20, Submissions = 200;
  httplib::Client client = running.Client();
  std::vector<std::string> tokens, seeds;
  for (int i = 0; i < Submissions; ++i) {
    const httplib::Result res = client.Post("/api/challenges", "", "application/json");
    const json body = res ? json::parse(res->body, nullptr, false) : json();
    if (!body.is_object()) {
      state.SkipWithError("no challenge");
      return;
    }
    tokens.push_back(body.value("token", ""));
    seeds.push_back(body.value("seed", ""));
  }
  // Structure 1, Slow: a piece moved at once, left to fall 10 s, dropped;
  // after ten minutes, played to its end.
  const std::string keys =
      ToItsEnd(TenMinutesOfKeys("wait 1 Enter wait 1 Enter wait 1 Up Up Enter Up Enter Enter", 10, 5));
  const std::vector<std::string> games = RecordSeededGames(seeds, keys, why);
  if (games.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> latency(Submissions, -1);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> senders;
    for (int i = 0; i < Submissions; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / Rate * i));
      senders.emplace_back([&, i] {
        httplib::Client c = running.Client();
        const Clock::time_point sent = Clock::now();
        const std::string path =
            httplib::append_query_params("/api/games", {{"token", tokens[i]}, {"name", "Bench " + std::to_string(i)}});
        const httplib::Result res = c.Post(path.c_str(), games[i], "application/octet-stream");
        if (!res || (res->status != 201 && res->status != 202)) return;
        const json answer = json::parse(res->body, nullptr, false);
        if (res->status == 202) {
          const std::string game = "/api/games/" + std::to_string(answer.value("game", std::int64_t{0}));
          for (int tries = 0; tries < 12000; ++tries) {
            const httplib::Result got = c.Get(game.c_str());
            if (got && got->status == 200 && json::parse(got->body, nullptr, false).value("status", "") == "entered")
              break;
            if (tries == 11999) return;
            usleep(5000);
          }
        }
        latency[i] = Seconds(Clock::now() - sent) * 1000;
      });
    }
    for (std::thread& t : senders) t.join();
  }
  std::vector<double> entered;
  for (double l : latency)
    if (l >= 0) entered.push_back(l);
  if (entered.size() != latency.size()) state.SkipWithError("a submission was not entered");
  state.counters["median_ms"] = Percentile(entered, 50);
  state.counters["p99_ms"] = Percentile(entered, 99);
  state.counters["max_ms"] = Percentile(entered, 100);
  state.counters["entered"] = static_cast<double>(entered.size());
}
BENCHMARK(SubmissionToTable)->DenseRange(0, 2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void TableReads(benchmark::State& state) {
  const Setup& setup = Setups[state.range(0)];
  state.SetLabel(setup.name);
  std::string why;
  const std::string db = NewDatabase(setup, why);
  std::unique_ptr<Store> store = db.empty() ? nullptr : OpenStore(db, why);
  if (!store) {
    state.SkipWithError(why.c_str());
    return;
  }
  constexpr int Rows = 2000;
  if (!AddEnteredGames(*store, Rows, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  store.reset();
  const RunningServer running(setup, db);
  if (!running.server->started()) {
    state.SkipWithError("the server did not start");
    return;
  }
  constexpr int Clients = 100;
  constexpr double Duration = 5;
  // 0: each client reads again at once; otherwise every `pace` ms, the
  // clients' turns spread over it, and a read's time counted from when it
  // was due, so that a client held up is not a read spared.
  const auto pace = std::chrono::milliseconds(state.range(1));
  std::vector<std::vector<double>> times(Clients);
  std::atomic<int> failures{0};
  double wall = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(
                                                                     std::chrono::duration<double>(Duration));
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
      clients.emplace_back([&, c] {
        httplib::Client client = running.Client();
        client.set_keep_alive(true);
        Clock::time_point due = start + pace * c / Clients;
        for (int n = 0; Clock::now() < end; ++n) {
          const std::string path = n % 2 ? "/api/tables/" + std::to_string((c + n) % 6 + 1) : "/api/tables/all";
          if (pace.count() > 0) std::this_thread::sleep_until(due);
          else due = Clock::now();
          const httplib::Result res = client.Get(path.c_str());
          if (!res || res->status != 200) ++failures;
          else times[c].push_back(Seconds(Clock::now() - due) * 1000);
          due += pace;
        }
      });
    for (std::thread& t : clients) t.join();
    wall = Seconds(Clock::now() - start);
  }
  std::vector<double> all;
  for (const std::vector<double>& t : times) all.insert(all.end(), t.begin(), t.end());
  state.counters["reads_per_s"] = static_cast<double>(all.size()) / wall;
  state.counters["median_ms"] = Percentile(all, 50);
  state.counters["p99_ms"] = Percentile(all, 99);
  state.counters["max_ms"] = Percentile(all, 100);
  state.counters["failed"] = failures.load();
}
BENCHMARK(TableReads)
    ->ArgsProduct({{0, 1}, {0, 50}})
    ->ArgNames({"store", "pace_ms"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// FloodedSubmissions: how long a real game waits to be entered while one
// client address floods the server with costly recordings. The flood comes
// from 127.0.0.2 (every challenge and game of it), the real players from
// 127.0.0.1: the whole of 127/8 is loopback, so the server sees two
// addresses. 64 flooding connections send game after game, each from its
// own challenge; after 1 s of it, 20 real 10-minute games are sent, one a
// second, each timed from its POST until the API says "entered" (at once
// when answered 201; polled every 5 ms when queued, 202). The flood stops
// once the last real game is entered, or after 120 s.
//
// The flood's recording: STAKBLOK_FLOOD_RECORDING names a one-game file,
// sent with each challenge's seed written into it (a recording whose cost
// comes before its first piece lands costs the same with any seed; the
// counts of its answers say how the server judged them). Without it,
// genuine 10-minute games, each recorded from its own challenge's seed
// (2,500: some 20 s of flood for the server of 15 cores this was written on).
std::vector<std::string> FloodGames(const std::vector<std::string>& seeds, const std::string& keys,
                                    std::string& why) {
  const char* file = std::getenv("STAKBLOK_FLOOD_RECORDING");
  if (!(file && *file)) return RecordSeededGames(seeds, keys, why, 6, 300);
  std::vector<ReplayGame> games;
  if (!ParseReplay(ReadFileBytes(file), games, why) || games.size() != 1) {
    why = std::string(file) + ": not a one-game recording " + why;
    return {};
  }
  std::vector<std::string> recordings;
  for (const std::string& seed : seeds) {
    games[0].randomState = std::stoull(seed, nullptr, 16);
    recordings.push_back(EncodeReplay(games));
  }
  return recordings;
}

void FloodedSubmissions(benchmark::State& state) {
  const Setup& setup = Setups[0];
  std::string why;
  const std::string db = NewDatabase(setup, why);
  const RunningServer running(setup, db);
  if (!running.server->started()) {
    state.SkipWithError("the server did not start");
    return;
  }
  const char* given = std::getenv("STAKBLOK_FLOOD_RECORDING");
  const int floodGames = given && *given ? 4000 : 2500;
  constexpr int RealGames = 20, Flooders = 64;
  const char* const floodAddress = "127.0.0.2";
  auto clientFrom = [&](const char* address) {
    httplib::Client client = running.Client();
    client.set_interface(address);
    return client;
  };
  auto challenges = [&](const char* address, int n, std::vector<std::string>& tokens,
                        std::vector<std::string>& seeds) {
    httplib::Client client = clientFrom(address);
    for (int i = 0; i < n; ++i) {
      const httplib::Result res = client.Post("/api/challenges", "", "application/json");
      const json body = res ? json::parse(res->body, nullptr, false) : json();
      if (!body.is_object()) return false;
      tokens.push_back(body.value("token", ""));
      seeds.push_back(body.value("seed", ""));
    }
    return true;
  };
  std::vector<std::string> realTokens, realSeeds, floodTokens, floodSeeds;
  if (!challenges("127.0.0.1", RealGames, realTokens, realSeeds) ||
      !challenges(floodAddress, floodGames, floodTokens, floodSeeds)) {
    state.SkipWithError("no challenge");
    return;
  }
  const std::string keys =
      ToItsEnd(TenMinutesOfKeys("wait 1 Enter wait 1 Enter wait 1 Up Up Enter Up Enter Enter", 10, 5));
  const std::vector<std::string> real = RecordSeededGames(realSeeds, keys, why);
  const std::vector<std::string> flood = real.empty() ? real : FloodGames(floodSeeds, keys, why);
  if (real.empty() || flood.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> latency(RealGames, -1);
  std::atomic<int> nextFlood{0}, floodEntered{0}, floodQueued{0}, floodRefused{0}, floodOther{0};
  std::atomic<bool> stop{false};
  std::atomic<double> lastFloodAnswer{0};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now(), deadline = start + std::chrono::seconds(120);
    std::vector<std::thread> flooders;
    for (int f = 0; f < Flooders; ++f)
      flooders.emplace_back([&] {
        httplib::Client c = clientFrom(floodAddress);
        c.set_keep_alive(true);
        for (int i; !stop && Clock::now() < deadline && (i = nextFlood++) < floodGames;) {
          const std::string path = httplib::append_query_params(
              "/api/games", {{"token", floodTokens[i]}, {"name", "Flood " + std::to_string(i)}});
          const httplib::Result res = c.Post(path.c_str(), flood[i], "application/octet-stream");
          const int status = res ? res->status : 0;
          ++(status == 201 ? floodEntered : status == 202 ? floodQueued : status == 422 ? floodRefused : floodOther);
          lastFloodAnswer = Seconds(Clock::now() - start);
        }
      });
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
    std::vector<std::thread> players;
    for (int i = 0; i < RealGames; ++i) {
      std::this_thread::sleep_until(start + std::chrono::seconds(1 + i));
      players.emplace_back([&, i] {
        httplib::Client c = clientFrom("127.0.0.1");
        const Clock::time_point sent = Clock::now();
        const std::string path = httplib::append_query_params(
            "/api/games", {{"token", realTokens[i]}, {"name", "Player " + std::to_string(i)}});
        const httplib::Result res = c.Post(path.c_str(), real[i], "application/octet-stream");
        if (!res || (res->status != 201 && res->status != 202)) return;
        if (res->status == 202) {
          const json answer = json::parse(res->body, nullptr, false);
          const std::string game = "/api/games/" + std::to_string(answer.value("game", std::int64_t{0}));
          for (;;) {
            const httplib::Result got = c.Get(game.c_str());
            if (got && got->status == 200 && json::parse(got->body, nullptr, false).value("status", "") == "entered")
              break;
            if (Clock::now() > deadline) return;
            usleep(5000);
          }
        }
        latency[i] = Seconds(Clock::now() - sent) * 1000;
      });
    }
    for (std::thread& t : players) t.join();
    stop = true;
    for (std::thread& t : flooders) t.join();
  }
  std::vector<double> entered;
  for (double l : latency)
    if (l >= 0) entered.push_back(l);
  if (entered.size() != latency.size()) state.SkipWithError("a real game was not entered within 120 s");
  state.counters["median_ms"] = Percentile(entered, 50);
  state.counters["p99_ms"] = Percentile(entered, 99);
  state.counters["max_ms"] = Percentile(entered, 100);
  state.counters["entered"] = static_cast<double>(entered.size());
  // How the server answered the flood while it lasted.
  state.counters["flood_sent"] = std::min(nextFlood.load(), floodGames);
  state.counters["flood_201"] = floodEntered.load();
  state.counters["flood_202"] = floodQueued.load();
  state.counters["flood_422"] = floodRefused.load();
  state.counters["flood_other"] = floodOther.load();
  // When the flood's last answer came: the flood covered the real games
  // only when it lasted past them (21 s).
  state.counters["flood_s"] = lastFloodAnswer.load();
  state.SetLabel(std::string("flood from ") + floodAddress + ": " +
                 (given && *given ? std::string(given) : "genuine 10-minute games") + ", " +
                 std::to_string(flood[0].size()) + " bytes");
}
BENCHMARK(FloodedSubmissions)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// PostgreSQL: the cluster named in STAKBLOK_TEST_POSTGRES, or one of the
// bench's own in the build folder, started here and stopped at the end.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string cluster = std::string(STAKBLOK_SOURCE_DIR) + "/tests/server/postgres_cluster.sh";
  const std::string dir = BuildDir() + "/postgres-cluster";
  const char* given = std::getenv("STAKBLOK_TEST_POSTGRES");
  const bool own = !(given && *given);
  if (own && std::system(("sh '" + cluster + "' stop '" + dir + "' >/dev/null 2>&1; sh '" + cluster + "' start '" +
                          dir + "' >/dev/null")
                             .c_str()) != 0)
    std::fprintf(stderr, "bench_server: no PostgreSQL cluster: its cases are skipped\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (own) std::system(("sh '" + cluster + "' stop '" + dir + "' >/dev/null 2>&1").c_str());
  return 0;
}
