// The link to a world server on a POSIX host: HTTP or HTTPS (cpp-httplib,
// built with OpenSSL) on a thread of its own, so that neither a slow server
// nor one that is gone ever holds the game up.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/world_link.h"

// The fields of the server's reply to a game sent, from its Content-Type
// and its body (JSON, read here with the desktop's parser).
WorldReply ReadWorldReply(const std::string& contentType, const std::string& body);
// The answer of a reply: ReadWorldReply's fields, judged as every platform
// judges them (WorldAnswerOf of platform/world_link.h).
WorldAnswer WorldAnswerOf(int status, const std::string& contentType, const std::string& body);

class PosixWorldLink final : public WorldLink {
 public:
  // askAhead: a challenge from `server` is asked for at once, and again
  // whenever one is taken, so that the menu finds one waiting.
  PosixWorldLink(std::string server, bool askAhead);
  // What is still being sent is given up (its outbox file stays).
  ~PosixWorldLink() override;
  PosixWorldLink(const PosixWorldLink&) = delete;
  PosixWorldLink& operator=(const PosixWorldLink&) = delete;

  bool TakeChallenge(const std::string& server, long double seconds, WorldChallenge& challenge) override;
  void Send(const std::string& server, const std::string& token, const std::string& name,
            const std::string& recording, const std::string& tag) override;
  bool TakeAnswer(std::string& tag, WorldAnswer& answer) override;
  void Drain(long double seconds) override;

 private:
  struct Sending {
    std::string server, token, name, recording, tag;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;  // work for the thread
  std::condition_variable done_;  // an attempt or a send has ended
  bool stopping_ = false;
  // The challenge asked for ahead, and the attempts at one so far.
  std::string challengeServer_;
  bool challengeWanted_ = false;
  bool challengeHeld_ = false;
  bool askAhead_ = false;
  WorldChallenge held_;
  unsigned attemptsEnded_ = 0;
  std::deque<Sending> sends_;
  bool sending_ = false;
  std::deque<std::pair<std::string, WorldAnswer>> answers_;
  std::thread thread_;
};
