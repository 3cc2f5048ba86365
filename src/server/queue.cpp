#include "server/queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "server/judging.h"

Verifiers::Verifiers(Store& store, const VerifySetup& setup, int slots, std::function<std::int64_t()> now,
                     int perClient)
    : store_(store),
      setup_(setup),
      now_(std::move(now)),
      slots_(slots < 0 ? 0 : slots),
      free_(slots_),
      perClient_(perClient > 0 ? perClient : std::max(1, slots / 2)) {
  if (!setup_.stop) setup_.stop = &ownStop_;
}

// The slots a caller still holds then are not waited for: the server has
// stopped already, and nothing verifies on them any more.
Verifiers::~Verifiers() { Finish(false); }

bool Verifiers::AtShare(const std::string& client) const {
  if (client.empty()) return false;
  const auto held = held_.find(client);
  return held != held_.end() && held->second >= perClient_;
}

void Verifiers::Hold(const std::string& client) {
  --free_;
  if (!client.empty()) ++held_[client];
}

void Verifiers::Release(const std::string& client) {
  ++free_;
  const auto held = held_.find(client);
  if (held != held_.end() && --held->second <= 0) held_.erase(held);
}

bool Verifiers::TryTake(const std::string& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || free_ == 0 || AtShare(client)) return false;
  Hold(client);
  return true;
}

void Verifiers::Give(const std::string& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  Release(client);
  changed_.notify_all();
}

void Verifiers::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
}

void Verifiers::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

void Verifiers::StopTaking() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) stopBy_ = std::chrono::steady_clock::now() + drain_;
  stopping_ = true;
  changed_.notify_all();
}

void Verifiers::Stop() { Finish(true); }

void Verifiers::Finish(bool submissions) {
  std::lock_guard<std::mutex> once(stopMutex_);
  StopTaking();
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  const auto jobsRunning = [this] {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.done; }));
  };
  const auto running = [&] { return submissions ? slots_ - free_ : jobsRunning(); };
  if (!changed_.wait_until(lock, stopBy_, [&] { return running() == 0; })) {
    std::fprintf(stderr,
                 "stakblok-server: %d verifications still running after %lld s are stopped; their games stay queued "
                 "(a submission is answered 503)\n",
                 running(), static_cast<long long>(drain_.count()));
    setup_.stop->Fire();
  }
  // Killed, their children end at once: the threads are only waited for.
  changed_.wait(lock, [&] { return jobsRunning() == 0; });
  lock.unlock();
  for (Job& job : jobs_) job.thread.join();
  jobs_.clear();
}

void Verifiers::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    jobs_.remove_if([](Job& job) {
      if (job.done) job.thread.join();
      return job.done;
    });
    if (free_ == 0) {
      changed_.wait(lock, [this] { return stopping_ || free_ > 0; });
      continue;
    }
    // The slot is taken only once a game is found: a submission that comes
    // meanwhile is verified at once rather than queued behind the look.
    woken_ = false;
    // The games of the clients at their share wait for one of theirs to end.
    std::vector<std::string> avoid;
    for (const auto& [client, held] : held_)
      if (held >= perClient_) avoid.push_back(client);
    lock.unlock();
    std::unique_ptr<QueuedJob> job;
    const Lookup found = store_.TakeQueued(now_(), LeaseSeconds(), setup_.version, avoid, job);
    lock.lock();
    if (found == Lookup::Found && (stopping_ || free_ == 0 || AtShare(job->client))) {
      // Told to stop meanwhile, or every slot went to submissions, or the
      // game's client took its share with them: the game is given back.
      lock.unlock();
      job.reset();
      lock.lock();
      continue;
    }
    if (found == Lookup::Found) {
      // Its own thread, so that the other idle slots look for more.
      Hold(job->client);
      Job& self = jobs_.emplace_back();
      self.thread = std::thread([this, &self, j = std::move(job)]() mutable { Verify(std::move(j), self); });
      continue;
    }
    // Said once when the database stops answering, and once when it is back.
    if ((found == Lookup::Failed) != failing_) {
      failing_ = found == Lookup::Failed;
      std::fprintf(stderr, "stakblok-server: %s\n",
                   failing_ ? "the database does not answer; the queue waits for it" : "the database answers again");
    }
    changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_ || woken_; });
  }
}

void Verifiers::Verify(std::unique_ptr<QueuedJob> job, Job& self) {
  Reentry judged;
  std::string why;
  const long long id = job->id;
  const std::string client = job->client;
  bool ok = JudgeSubmission(setup_, job->recording, job->seed, true, judged, why);
  if (!ok) {
    // Counted and put off, so that the games behind it are taken meanwhile;
    // parked once it has failed too often.
    const int attempt = job->attempts + 1;
    if (!job->Retry(why, now_()))
      std::fprintf(stderr, "stakblok-server: game %lld could not be verified (%s); it stays queued\n", id, why.c_str());
    else if (attempt >= MaxQueueAttempts)
      std::fprintf(stderr, "stakblok-server: game %lld could not be verified (%s); parked after %d attempts\n", id,
                   why.c_str(), attempt);
    else
      std::fprintf(stderr, "stakblok-server: game %lld could not be verified (%s); tried again in %lld s\n", id,
                   why.c_str(), static_cast<long long>(RetryDelaySeconds(attempt)));
  } else {
    judged.id = job->id;
    ok = job->Finish(judged);
    // A claim that lapsed (its verifier was cut off or hung too long) is
    // another verifier's by now: the verdict is dropped, never written
    // twice.
    if (!ok)
      std::fprintf(stderr,
                   "stakblok-server: game %lld's verdict is dropped: the database did not take it (it failed, or "
                   "the claim was lost); the game stays queued unless another verifier has judged it\n",
                   id);
    else if (judged.status == GameStatus::Entered && entered_) entered_();
  }
  // Given back unfinished, the game is free for another verifier.
  job.reset();
  std::unique_lock<std::mutex> lock(mutex_);
  // A slot that failed rests a moment rather than fail again at once.
  if (!ok) changed_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_; });
  Release(client);
  woken_ = true;  // there may be more
  self.done = true;
  changed_.notify_all();
}
