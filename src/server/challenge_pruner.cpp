/*
 * Run prunes, then sleeps up to a minute unless Stop wakes it; its loop and PruneNow's batches
 * both watch one stop flag under the mutex.
 */
#include "server/challenge_pruner.h"

#include <chrono>
#include <cstdio>

#include "server/store.h"

// thread_ is declared last, so the mutex and flags exist before Run can touch them.
ChallengePruner::ChallengePruner(Store& store, std::function<std::int64_t()> now)
    : store_(store), now_(std::move(now)), thread_([this] { Run(); }) {}

ChallengePruner::~ChallengePruner() { Stop(); }

std::int64_t ChallengePruner::PruneNow(int batches) {
  std::int64_t total = 0;
  for (int i = 0; i < batches; ++i) {
    std::int64_t removed = 0;
    if (!store_.PruneChallenges(now_(), removed)) return -1;
    total += removed;
    // A batch short of the most means nothing lapsed is left.
    if (removed < MaxPrunedChallenges) break;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) break;
  }
  return total;
}

void ChallengePruner::Stop() {
  {
    // Set under the mutex, so that Run cannot miss the wake-up between testing the flag and
    // falling asleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChallengePruner::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // PruneNow may lock this same mutex between batches: still held here, it would deadlock.
    lock.unlock();
    const bool failed = PruneNow() < 0;
    lock.lock();
    // Said once when it starts failing, not once a minute.
    if (failed && !failing_) std::fprintf(stderr, "stakblok-server: the expired challenges cannot be removed now\n");
    failing_ = failed;
    stopped_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; });
  }
}
