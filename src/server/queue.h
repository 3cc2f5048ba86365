// The verifying slots of a server (or of a worker): a submission takes a
// free one to be verified at once, and the slots left idle take queued
// games from the store, those this server queued and those of others.
// No one client address holds more than its share of the slots at once,
// so that one sender of slow recordings cannot keep everyone else's games
// waiting. The share is counted in this process alone: across servers and
// workers it holds for each of them, not for them all together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/store.h"
#include "server/verification.h"

class Verifiers {
 public:
  // `slots` at once; `now` dates the SQLite claims; `perClient` the most
  // slots one client address may hold at once (<= 0: half the slots, at
  // least one). The thread that gives idle slots their queued games starts
  // with Start.
  Verifiers(Store& store, const VerifySetup& setup, int slots, std::function<std::int64_t()> now, int perClient = 0);
  ~Verifiers();
  Verifiers(const Verifiers&) = delete;
  Verifiers& operator=(const Verifiers&) = delete;

  // Called once a queued game's verdict "entered" is written (before
  // Start): the tables this process keeps are made again.
  void OnEntered(std::function<void()> entered) { entered_ = std::move(entered); }

  // A slot for a submission from `client`, if one is free now and that
  // client holds fewer than its share; given back with Give and the same
  // client. An empty client is counted against no share.
  bool TryTake(const std::string& client);
  void Give(const std::string& client);
  int PerClient() const { return perClient_; }

  // Queued games are looked for whenever a slot is free: at once after
  // Wake (a game was queued here), otherwise every half second, for those
  // queued elsewhere or left by a verifier that died.
  void Start();
  void Wake();
  // No more queued games taken; returns once those being verified are
  // entered (or left queued).
  void Stop();

  // How long an SQLite claim lasts: the longest a verification may take,
  // and some.
  std::int64_t LeaseSeconds() const { return setup_.limits.wallSeconds + 30; }

 private:
  struct Job {
    std::thread thread;
    bool done = false;
  };
  void Run();
  void Verify(std::unique_ptr<QueuedJob> job, Job& self);
  // Under mutex_.
  bool AtShare(const std::string& client) const;
  void Hold(const std::string& client);
  void Release(const std::string& client);

  Store& store_;
  VerifySetup setup_;
  std::function<std::int64_t()> now_;
  std::function<void()> entered_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_, running_ = 0;  // free slots; queued games being verified
  int perClient_;
  std::map<std::string, int> held_;  // the slots each client holds, submissions and queued games alike
  bool woken_ = false, stopping_ = false;
  bool failing_ = false;  // the last look for queued games failed
  std::thread thread_;
  std::list<Job> jobs_;  // joined once done
};
