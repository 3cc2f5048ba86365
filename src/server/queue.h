// The verifying slots of a server (or of a worker): a submission takes a
// free one to be verified at once, and the slots left idle take queued
// games from the store, those this server queued and those of others.
// No one client address holds more than its share of the slots at once,
// so that one sender of slow recordings cannot keep everyone else's games
// waiting. The share is counted in this process alone: across servers and
// workers it holds for each of them, not for them all together.
#pragma once

#include <chrono>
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

// What a server or a worker told to stop waits at most for the games it is
// verifying to end.
inline constexpr int DefaultStopSeconds = 10;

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
  // How long Stop lets the verifications under way run on (default
  // DefaultStopSeconds); before Start.
  void StopWithin(std::chrono::seconds drain) { drain_ = drain; }
  // No queued game taken from now on (one found meanwhile is given back),
  // nor a slot given to a submission (it is queued instead); returns at
  // once. The drain time counts from the first call.
  void StopTaking();
  // StopTaking, then waits for every verification under way, queued games
  // and submissions alike, until the drain time is over; those still
  // running then are stopped (their children killed: a queued game stays
  // queued, a submission is answered 503 with its token still good).
  // Returns once the queued games' verifications have ended, within the
  // drain time and a moment.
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
  // Stop; `submissions`: the slots held by submissions waited for too.
  void Finish(bool submissions);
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
  int slots_, free_;  // the slots; those free
  VerifyStop ownStop_;  // the stop, when the setup brings none
  int perClient_;
  std::map<std::string, int> held_;  // the slots each client holds, submissions and queued games alike
  bool woken_ = false, stopping_ = false;
  bool failing_ = false;  // the last look for queued games failed
  std::chrono::seconds drain_{DefaultStopSeconds};
  std::chrono::steady_clock::time_point stopBy_;  // set by the first StopTaking
  std::mutex stopMutex_;  // one Finish at a time: the signal's thread and main may both stop
  std::thread thread_;
  std::list<Job> jobs_;  // joined once done
};
