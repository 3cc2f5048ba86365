#include "platform/posix/world_link.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "shared/world_limits.h"

using nlohmann::json;

namespace {

// Short: a server that is not there costs the menu no more than this.
constexpr time_t ConnectSeconds = 2;
constexpr time_t ChallengeReadSeconds = 5;

// The server plays the game again before it answers: as long as it may
// take at most. The tests shorten it, to see what a client does that gave
// up waiting; nothing else sets it.
time_t SendReadSeconds() {
  const char* given = std::getenv("STAKBLOK_TEST_ANSWER_WAIT");
  const long seconds = given ? std::strtol(given, nullptr, 10) : 0;
  return seconds > 0 && seconds < WorldAnswerWaitSeconds ? seconds : WorldAnswerWaitSeconds;
}

std::unique_ptr<httplib::ClientImpl> MakeClient(const WorldServer& server, time_t readSeconds) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (server.https) client = std::make_unique<httplib::SSLClient>(server.host, server.port);
  else client = std::make_unique<httplib::ClientImpl>(server.host, server.port);
  client->set_connection_timeout(ConnectSeconds, 0);
  client->set_read_timeout(readSeconds, 0);
  client->set_write_timeout(readSeconds, 0);
  return client;
}

json Parsed(const std::string& body) { return json::parse(body, nullptr, false); }

std::string Text(const json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

// A whole number of the body's; none for a fraction, for one written with a
// decimal point or an exponent, and for one beyond 64 bits.
std::optional<std::int64_t> Whole(const json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  const json& value = body[key];
  if (value.is_number_unsigned()) {
    const std::uint64_t n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool FetchChallenge(const std::string& url, WorldChallenge& challenge) {
  WorldServer server;
  std::string why;
  if (!ParseWorldServer(url, server, why)) return false;
  const auto client = MakeClient(server, ChallengeReadSeconds);
  const httplib::Result res = client->Post((server.prefix + "/api/challenges").c_str(), "", "application/json");
  if (!res || res->status != 201) return false;
  const json body = Parsed(res->body);
  return WorldChallengeFrom(Text(body, "token"), Text(body, "seed"), Text(body, "expires"), challenge);
}

WorldAnswer SendGame(const std::string& url, const std::string& token, const std::string& name,
                     const std::string& recording) {
  WorldAnswer answer;
  WorldServer server;
  if (!ParseWorldServer(url, server, answer.reason)) return answer;
  const time_t wait = SendReadSeconds();
  const auto client = MakeClient(server, wait);
  const std::string path =
      httplib::append_query_params(server.prefix + "/api/games", {{"token", token}, {"name", name}});
  const auto start = std::chrono::steady_clock::now();
  const httplib::Result res = client->Post(path.c_str(), recording, "application/octet-stream");
  if (res) return WorldAnswerOf(res->status, res->get_header_value("Content-Type"), res->body);
  if (res.error() != httplib::Error::Read) return WorldAnswerWithout(WorldSilence::Unreachable);
  return WorldAnswerWithout(std::chrono::steady_clock::now() - start >= std::chrono::seconds(wait)
                                ? WorldSilence::WaitRanOut
                                : WorldSilence::Closed);
}

}  // namespace

WorldReply ReadWorldReply(const std::string& contentType, const std::string& body) {
  WorldReply reply;
  // The server's own answers are JSON objects; a proxy's page is not one.
  const json parsed = contentType.compare(0, 16, "application/json") == 0 ? Parsed(body) : json();
  if (!parsed.is_object()) return reply;
  reply.ours = true;
  reply.status = Text(parsed, "status");
  reply.reason = Text(parsed, "reason");
  reply.error = Text(parsed, "error");
  reply.game = Whole(parsed, "game");
  reply.total = Whole(parsed, "total");
  reply.rank = Whole(parsed, "rank");
  reply.structure = Whole(parsed, "structure");
  reply.allRank = Whole(parsed, "allRank");
  return reply;
}

WorldAnswer WorldAnswerOf(int status, const std::string& contentType, const std::string& body) {
  return WorldAnswerOf(status, ReadWorldReply(contentType, body));
}

PosixWorldLink::PosixWorldLink(std::string server, bool askAhead)
    : challengeServer_(std::move(server)), challengeWanted_(askAhead), askAhead_(askAhead) {
  // SIGINT and SIGTERM are the game's to take (they end it), not the
  // link's: its thread starts with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

PosixWorldLink::~PosixWorldLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool PosixWorldLink::TakeChallenge(const std::string& server, long double seconds, WorldChallenge& challenge) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (server != challengeServer_) {
    challengeServer_ = server;
    challengeHeld_ = false;
  }
  // One held so long that it lapsed is of no use.
  if (challengeHeld_ && WorldTokenExpired(held_.expires)) challengeHeld_ = false;
  // The attempt running now, or the one asked for here: whichever ends
  // next says whether the server answers.
  const unsigned next = attemptsEnded_ + 1;
  if (!challengeHeld_) {
    challengeWanted_ = true;
    wake_.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<long double>(seconds > 0 ? seconds : 0));
  done_.wait_until(lock, deadline, [&] { return challengeHeld_ || attemptsEnded_ >= next || stopping_; });
  if (!challengeHeld_) return false;
  challenge = held_;
  challengeHeld_ = false;
  // The next game's, asked for at once.
  if (askAhead_) {
    challengeWanted_ = true;
    wake_.notify_all();
  }
  return true;
}

void PosixWorldLink::Send(const std::string& server, const std::string& token, const std::string& name,
                          const std::string& recording, const std::string& tag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sends_.push_back({server, token, name, recording, tag});
  }
  wake_.notify_all();
}

bool PosixWorldLink::TakeAnswer(std::string& tag, WorldAnswer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answers_.empty()) return false;
  tag = std::move(answers_.front().first);
  answer = std::move(answers_.front().second);
  answers_.pop_front();
  return true;
}

void PosixWorldLink::Drain(long double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<long double>(seconds > 0 ? seconds : 0));
  done_.wait_until(lock, deadline, [&] { return (sends_.empty() && !sending_) || stopping_; });
}

void PosixWorldLink::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || challengeWanted_ || !sends_.empty(); });
    if (stopping_) return;
    // A challenge first: the menu may be waiting for it.
    if (challengeWanted_) {
      challengeWanted_ = false;
      const std::string server = challengeServer_;
      lock.unlock();
      WorldChallenge challenge;
      const bool got = FetchChallenge(server, challenge);
      lock.lock();
      // A failed attempt is tried again only when a game asks for one, so
      // that a server that is gone is not called in a loop.
      if (got && server == challengeServer_) {
        held_ = challenge;
        challengeHeld_ = true;
      }
      ++attemptsEnded_;
      done_.notify_all();
      continue;
    }
    Sending sending = std::move(sends_.front());
    sends_.pop_front();
    sending_ = true;
    lock.unlock();
    WorldAnswer answer = SendGame(sending.server, sending.token, sending.name, sending.recording);
    lock.lock();
    answers_.emplace_back(std::move(sending.tag), std::move(answer));
    sending_ = false;
    done_.notify_all();
  }
}
