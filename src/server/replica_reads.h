// Where the tables are read: a replica (--read-db) while it can be reached
// and has the schema, the primary otherwise. A replica behind at the start
// (no tables yet, or not reached) does not keep the server from starting:
// the primary answers until the replica can, looked at again every few
// seconds on a thread of its own, never for a request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store.h"

// A replica further behind than this is said to be on the tables page.
inline constexpr std::int64_t ReplicaLagShownSeconds = 5;

class ReplicaReads {
 public:
  // `where` as --read-db gives it, opened with `settings` (read only);
  // `now` in seconds since 1970 (UTC). Looked at once here, then every
  // `every` once Start is called.
  ReplicaReads(Store& primary, std::string where, StoreSettings settings, std::function<std::int64_t()> now,
               std::chrono::milliseconds every = std::chrono::seconds(2));
  ~ReplicaReads();
  ReplicaReads(const ReplicaReads&) = delete;
  ReplicaReads& operator=(const ReplicaReads&) = delete;

  void Start();
  void Stop();

  // A table, from the replica while it is in use, from the primary
  // otherwise (and when the replica fails now). `asOf`: read from a
  // streaming replica, the time (seconds since 1970, UTC) its tables are at
  // least as new as; 0 when read from the primary or from a database that
  // streams nothing, whose tables are as new as they come.
  bool Table(int structure, int limit, std::vector<TableEntry>& entries, std::int64_t& asOf);
  // The replica in use now, or nullptr.
  Store* InUse();

 private:
  void Run();
  void Check();
  // The replica taken into use or out of it, said once per change.
  void Use(bool use, const std::string& why);

  Store& primary_;
  std::string where_;
  StoreSettings settings_;
  std::function<std::int64_t()> now_;
  std::chrono::milliseconds every_;
  std::unique_ptr<Store> opened_;           // made by the checks, kept once made
  std::atomic<Store*> replica_{nullptr};    // opened_, once it is
  std::atomic<bool> inUse_{false};
  std::atomic<std::int64_t> asOf_{0};
  std::int64_t caughtUpAt_ = 0;  // the checks' own: when the replica last had all of the primary's changes
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool said_ = false;  // a state was said
  bool saidInUse_ = false;
  std::thread thread_;
};
