// What one connection may cost the server: idle and slow clients closed at
// their deadlines, bodies and headers bounded before they are held, the
// connections of one address bounded; and what the transport says of its
// clients (the log's address) and of its answers (gzip).
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/http_server.h"
#include "gunzip.h"
#include "postgres_db.h"
#include "raw_client.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server's peak resident memory, in KiB.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(HttpTransport, GzipIsTakenAsAcceptEncodingAllowsIt) {
  const struct {
    const char* value;
    bool gzip;
  } cases[] = {
      {"gzip", true},          {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"*", true},
      {"x-gzip", true},        {"", false},                 {"identity", false},            {"gzip;q=0", false},
      {"gzip; q=0.000", false}, {"*, gzip;q=0", false},     {"deflate, *;q=0", false},      {"gzipper", false},
      {"gzip;q=0.001", true},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.value), c.gzip) << c.value;
}

TEST(HttpTransport, OnlyATrustedFrontIsBelievedAboutTheClient) {
  const std::vector<std::string> trusted = {"10.0.0.1", "::1"};
  const std::string forwarded = "198.51.100.1, 203.0.113.7", forged = "198.51.100.1, not-an-address",
                    alone = " 2001:db8::5 ";
  const struct {
    const char* peer;
    const std::string* forwardedFor;
    const char* client;
  } cases[] = {
      {"10.0.0.1", &forwarded, "203.0.113.7"},  // the rightmost: what the front added
      {"::1", &alone, "2001:db8::5"},
      {"10.0.0.2", &forwarded, "10.0.0.2"},     // anyone else's word is not taken
      {"10.0.0.1", &forged, "10.0.0.1"},
      {"10.0.0.1", nullptr, "10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientAddress(c.peer, c.forwardedFor, trusted), c.client) << c.peer;
}

// 2,000 connections that say nothing, and 100 clients reading the tables
// beside them: every read is answered.
TEST(HttpLimits, IdleConnectionsDoNotHoldUpReaders) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 2300u) << "too few file descriptors for the test";
  ServerProcess server({"--idle-seconds", "600", "--header-seconds", "600", "--max-client-connections", "3000"});
  ASSERT_TRUE(server.started()) << server.Log();
  std::vector<Socket> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(Connect(server.port()));
    ASSERT_GE(idle.back().fd, 0) << "connection " << i;
  }
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 100; ++r) {
    readers.emplace_back([&] {
      httplib::Client client = server.Client();
      for (int i = 0; i < 20; ++i) {
        const httplib::Result res = client.Get("/api/tables/all?limit=10");
        if (res && res->status == 200) ++answered;
        else ++failed;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(answered, 2000);
  EXPECT_EQ(failed, 0);
  // The idle ones are still open: none was dropped to make room.
  int open = 0;
  for (const Socket& s : idle) {
    pollfd p = {s.fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) ++open;
  }
  EXPECT_EQ(open, 2000);
}

// A client too slow with its request is closed at its deadline, unanswered.
TEST(HttpLimits, SlowHeadersAndSlowBodiesAreClosedAtTheirDeadlines) {
  ServerProcess server({"--header-seconds", "1", "--idle-seconds", "1", "--min-body-rate", "1000"});
  ASSERT_TRUE(server.started()) << server.Log();
  const struct {
    const char* what;
    std::string first;  // sent at once
    std::string drip;   // then sent every 100 ms, while the connection lasts
  } cases[] = {
      {"nothing at all", "", ""},
      {"headers a byte at a time", "GET /health HTTP/1.1\r\nHost: a\r\n", "X"},
      {"a body at 100 bytes a second",
       "POST /api/games?token=t&name=n HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n", "0123456789"},
  };
  for (const auto& c : cases) {
    Socket s = Connect(server.port());
    ASSERT_GE(s.fd, 0);
    const auto start = Clock::now();
    ASSERT_TRUE(SendAll(s.fd, c.first));
    std::atomic<bool> done{false};
    std::thread dripping([&] {
      // At most 30 s of it, whatever happens.
      for (int i = 0; i < 300 && !done && !c.drip.empty(); ++i) {
        if (!SendAll(s.fd, c.drip)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    bool closed = false;
    const std::string said = ReadToClose(s.fd, &closed);
    done = true;
    dripping.join();
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(said.find("200 OK"), std::string::npos) << c.what;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << c.what << ": closed before its deadline";
  }
}

// Told to stop, the server gives up a request whose body is still coming
// once the stop's bound is over: it ends then, not at that body's own
// deadline five minutes away (when the stopping server would be killed).
TEST(HttpLimits, ABodyStillComingPastTheStopsBoundIsGivenUp) {
  ServerProcess server({"--stop-seconds", "1", "--header-seconds", "300"});
  ASSERT_TRUE(server.started()) << server.Log();
  Socket s = Connect(server.port());
  ASSERT_TRUE(SendAll(s.fd, "POST /api/games?token=t&name=n HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n"
                            "Content-Type: application/octet-stream\r\n\r\nthe start of a body"));
  // Another request answered: the server has read the first by then.
  EXPECT_EQ(Ask(server.port(), "127.0.0.1", "GET", "/health").Status(), 200);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  bool closed = false;
  ReadToClose(s.fd, &closed, std::chrono::seconds(5));
  EXPECT_TRUE(closed);
}

// A body over the limit is refused before it is held: said in its length,
// at once; sent chunked, as soon as it passes the limit.
TEST(HttpLimits, ABodyOverTheLimitIsRefusedWithoutItsMemory) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Log();
  {
    Socket s = Connect(server.port());
    ASSERT_TRUE(SendAll(s.fd, "POST /api/games?token=t&name=n HTTP/1.1\r\nHost: a\r\nContent-Length: 104857600\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n"));
    const std::string said = ReadToClose(s.fd);
    EXPECT_EQ(said.rfind("HTTP/1.1 413 ", 0), 0u) << said;
    EXPECT_NE(said.find("{\"error\":"), std::string::npos) << said;
  }
  const long before = PeakKiB(server.pid());
  ASSERT_GT(before, 0);
  Socket s = Connect(server.port());
  ASSERT_TRUE(SendAll(s.fd, "POST /api/games?token=t&name=n HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  // 64 MiB, or less if the server has stopped reading.
  std::size_t sent = 0;
  for (int i = 0; i < 1024 && SendAll(s.fd, chunk); ++i) sent += 0x10000;
  const std::string said = ReadToClose(s.fd);
  EXPECT_EQ(said.rfind("HTTP/1.1 413 ", 0), 0u) << said.substr(0, 200) << " after " << sent << " bytes";
  const long after = PeakKiB(server.pid());
  // A quarter of what was sent: a server that held the body would grow by
  // all of it, and the sanitizers' allocator keeps what is freed a while.
  EXPECT_LT(after - before, static_cast<long>(sent / 4096)) << "KiB more at the peak, for a body refused at 1 MiB";
}

// Headers too many, or too large, are refused; 100,000 of them cost
// nothing but their refusal.
TEST(HttpLimits, TooManyHeadersAreRefused) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Log();
  std::string many, huge;
  for (int i = 0; i < 65; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 100000; ++i) huge += "X-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
  // The threads that answer are made by the first requests: they are not
  // what is measured.
  for (int i = 0; i < 2; ++i) {
    Socket s = Connect(server.port());
    SendAll(s.fd, "GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    ReadToClose(s.fd);
  }
  const long before = PeakKiB(server.pid());
  for (const std::string* headers : {&many, &huge}) {
    Socket s = Connect(server.port());
    SendAll(s.fd, "GET /health HTTP/1.1\r\nHost: a\r\n" + *headers + "\r\n");
    const std::string said = ReadToClose(s.fd);
    EXPECT_EQ(said.rfind("HTTP/1.1 431 ", 0), 0u) << said.substr(0, 200);
    EXPECT_NE(said.find("{\"error\":"), std::string::npos) << said;
  }
  // Half of what was sent (5 MB): a server that held the headers would
  // grow by more than all of it.
  EXPECT_LT(PeakKiB(server.pid()) - before, static_cast<long>(huge.size() / 2048)) << "KiB more at the peak";
  // Within the bounds (64 with Host), it is answered.
  std::string within;
  for (int i = 0; i < 63; ++i) within += "X-" + std::to_string(i) + ": v\r\n";
  Socket s = Connect(server.port());
  ASSERT_TRUE(SendAll(s.fd, "GET /health HTTP/1.1\r\nHost: a\r\n" + within + "\r\n"));
  EXPECT_EQ(ReadAnswer(s.fd).head.rfind("HTTP/1.1 200 ", 0), 0u);
}

// Over a bound, a connection is told so (429 for one address, 503 for
// all) and closed; one address's bound leaves the others served.
TEST(HttpLimits, TheConnectionsOfOneAddressAndOfAllAreBounded) {
  const struct {
    const char* option;
    const char* status;        // said to a fourth connection from 127.0.0.1
    bool otherAddressServed;   // and whether one from 127.0.0.2 is served
  } cases[] = {
      {"--max-client-connections", "HTTP/1.1 429 ", true},
      {"--max-connections", "HTTP/1.1 503 ", false},
  };
  for (const auto& c : cases) {
    ServerProcess server({c.option, "3"});
    ASSERT_TRUE(server.started()) << server.Log();
    std::vector<Socket> held;
    for (int i = 0; i < 3; ++i) held.push_back(Connect(server.port()));
    // The three are in once the last of them has been answered (they are
    // accepted in turn).
    ASSERT_TRUE(SendAll(held[2].fd, "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(ReadAnswer(held[2].fd).head.rfind("HTTP/1.1 200 ", 0), 0u) << c.option;
    {
      Socket over = Connect(server.port());
      const std::string said = ReadToClose(over.fd);
      EXPECT_EQ(said.rfind(c.status, 0), 0u) << c.option << ": " << said;
      EXPECT_NE(said.find("\r\nRetry-After: "), std::string::npos) << said;
      EXPECT_NE(said.find("{\"error\":"), std::string::npos) << said;
    }
    Socket other = Connect(server.port(), "127.0.0.2");
    SendAll(other.fd, "GET /health HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(ReadAnswer(other.fd).head.rfind("HTTP/1.1 200 ", 0) == 0, c.otherAddressServed) << c.option;
    // One closed, 127.0.0.1 is let in again (once the server has seen it go).
    held.pop_back();
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
      Socket again = Connect(server.port());
      SendAll(again.fd, "GET /health HTTP/1.1\r\nHost: a\r\n\r\n");
      served = ReadAnswer(again.fd).head.rfind("HTTP/1.1 200 ", 0) == 0;
      if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served) << c.option;
  }
}

// Table reads stuck on the database (its games locked) hold the pool and
// fill its queue: what does not fit is refused at once, and the health
// check is answered all the while.
TEST(HttpLimits, HealthAndRefusalsDoNotWaitBehindStuckReads) {
  std::string why;
  const std::string url = NewPostgresDatabase(why);
  ASSERT_FALSE(url.empty()) << why;
  ServerProcess server({"--db", url, "--db-threads", "2", "--verifiers", "0"});
  ASSERT_TRUE(server.started()) << server.Log();
  PGconn* locker = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK) << PQerrorMessage(locker);
  PGresult* locked = PQexec(locker, "BEGIN; LOCK TABLE games IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(locker);
  PQclear(locked);
  // Each a table not read before: none is kept.
  std::vector<Socket> readers;
  for (const char* table : {"all", "1", "2", "3", "4", "5", "6"}) {
    for (int limit = 1; limit <= 30; ++limit) {
      readers.push_back(Connect(server.port()));
      ASSERT_TRUE(SendAll(readers.back().fd, std::string("GET /api/tables/") + table + "?limit=" +
                                                 std::to_string(limit) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    }
  }
  Socket health = Connect(server.port());
  ASSERT_TRUE(SendAll(health.fd, "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(ReadAnswer(health.fd).head.rfind("HTTP/1.1 200 ", 0), 0u) << "the health check waited for the reads";
  // Refusals come while the lock is held.
  int refused = 0;
  std::vector<bool> answered(readers.size(), false);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    pollfd p = {readers[i].fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) continue;
    const Answer answer = ReadAnswer(readers[i].fd);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 503 ", 0), 0u) << answer.head;
    EXPECT_NE(answer.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer.head;
    answered[i] = true;
    ++refused;
  }
  PQclear(PQexec(locker, "ROLLBACK"));
  PQfinish(locker);
  int read = 0;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (answered[i]) continue;
    const Answer answer = ReadAnswer(readers[i].fd);
    if (answer.head.rfind("HTTP/1.1 200 ", 0) == 0) ++read;
    else if (answer.head.rfind("HTTP/1.1 503 ", 0) == 0) ++refused;
  }
  EXPECT_GT(refused, 0) << "the queue took everything";
  EXPECT_GT(read, 0);
  EXPECT_EQ(read + refused, static_cast<int>(readers.size()));
}

TEST(HttpLimits, TheLogNamesTheClientAndBelievesOnlyATrustedFront) {
  ServerProcess server({"--trusted-proxy", "127.0.0.2"});
  ASSERT_TRUE(server.started()) << server.Log();
  const struct {
    const char* from;
    const char* path;
    const char* logged;
  } cases[] = {
      {"127.0.0.1", "/health?from=direct", " 127.0.0.1 GET /health 200 "},
      {"127.0.0.2", "/api/tables/all?from=front", " 203.0.113.7 GET /api/tables/all 200 "},
  };
  for (const auto& c : cases) {
    Socket s = Connect(server.port(), c.from);
    ASSERT_TRUE(SendAll(s.fd, std::string("GET ") + c.path +
                                  " HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(s.fd).head.rfind("HTTP/1.1 200 ", 0), 0u) << c.from;
  }
  // The line is written before the answer goes.
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Log();
  for (const auto& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << "\n" << log;
  EXPECT_EQ(log.find("from="), std::string::npos) << "the query is never logged";
}

// A client that asks leave before its body (as curl does past 1 KiB) is
// given it at once, not left to guess after a wait; one that asks for the
// head alone gets no body.
TEST(HttpTransport, ContinueAndHeadAreAnswered) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Log();
  Socket s = Connect(server.port());
  ASSERT_TRUE(SendAll(s.fd, "POST /api/games?token=t&name=Ann HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n"
                            "Content-Type: application/octet-stream\r\nExpect: 100-continue\r\n\r\n"));
  const Answer proceed = ReadAnswer(s.fd);
  EXPECT_EQ(proceed.head, "HTTP/1.1 100 Continue\r\n");
  ASSERT_TRUE(SendAll(s.fd, "0123456789"));
  const Answer refused = ReadAnswer(s.fd);
  EXPECT_EQ(refused.head.rfind("HTTP/1.1 403 ", 0), 0u) << refused.head << "no such token";

  ASSERT_TRUE(SendAll(s.fd, "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"));
  const Answer full = ReadAnswer(s.fd);
  ASSERT_FALSE(full.body.empty());
  ASSERT_TRUE(SendAll(s.fd, "HEAD /health HTTP/1.1\r\nHost: a\r\n\r\nGET /health HTTP/1.1\r\nHost: a\r\n\r\n"));
  // The head says the body's length, and the next answer follows it at once.
  std::string said;
  while (said.size() < 2 * full.head.size() + 4 + full.body.size()) {
    pollfd p = {s.fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    char buffer[4096];
    const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(said, full.head + "\r\n" + full.head + "\r\n" + full.body);
}

TEST(HttpLimits, AKeptTableGoesGzipToAClientThatTakesIt) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.Log();
  Socket s = Connect(server.port());
  for (const char* path : {"/api/tables/all?limit=100", "/"}) {
    ASSERT_TRUE(SendAll(s.fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    const Answer plain = ReadAnswer(s.fd);
    ASSERT_EQ(plain.head.rfind("HTTP/1.1 200 ", 0), 0u) << plain.head;
    EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos) << plain.head;
    ASSERT_TRUE(SendAll(s.fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip, br\r\n\r\n"));
    const Answer zipped = ReadAnswer(s.fd);
    EXPECT_NE(zipped.head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << zipped.head;
    EXPECT_NE(zipped.head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos) << zipped.head;
    EXPECT_EQ(Gunzip(zipped.body), plain.body) << path;
  }
}

}  // namespace
