// Challenges cost a client nothing to ask for, and one never used stays
// in the database once it has expired: a thread of its own takes them out
// once a minute, a bounded batch at a time, so that a flood of them never
// fills the disk and no pruning holds the database long.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class Store;

class ChallengePruner {
 public:
  // Starts at once; `now` is seconds since 1970, as challenges expire.
  ChallengePruner(Store& store, std::function<std::int64_t()> now);
  ~ChallengePruner();
  ChallengePruner(const ChallengePruner&) = delete;
  ChallengePruner& operator=(const ChallengePruner&) = delete;

  // Prunes what has lapsed by `now` now, in as many batches as it takes
  // (at most `batches`): how many were removed, or -1 when the database
  // failed.
  std::int64_t PruneNow(int batches = 100);
  // Returns once the thread has ended (a batch under way is finished).
  void Stop();

 private:
  void Run();

  Store& store_;
  std::function<std::int64_t()> now_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  bool failing_ = false;
  std::thread thread_;
};
