#include "server/replica_reads.h"

#include <cstdio>

ReplicaReads::ReplicaReads(Store& primary, std::string where, StoreSettings settings,
                           std::function<std::int64_t()> now, std::chrono::milliseconds every)
    : primary_(primary), where_(std::move(where)), settings_(settings), now_(std::move(now)), every_(every) {
  settings_.readOnly = true;
  Check();
}

ReplicaReads::~ReplicaReads() { Stop(); }

void ReplicaReads::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
}

void ReplicaReads::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReplicaReads::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.wait_for(lock, every_, [this] { return stopping_; })) {
    lock.unlock();
    Check();
    lock.lock();
  }
}

Store* ReplicaReads::InUse() { return inUse_.load() ? replica_.load() : nullptr; }

void ReplicaReads::Use(bool use, const std::string& why) {
  inUse_ = use;
  std::lock_guard<std::mutex> lock(mutex_);
  if (said_ && saidInUse_ == use) return;
  const bool first = !said_;
  said_ = true;
  saidInUse_ = use;
  const std::string label = StoreLabel(where_);
  if (use)
    std::fprintf(stderr, "stakblok-server: tables read from the replica %s%s\n", label.c_str(),
                 first ? "" : " again");
  else
    std::fprintf(stderr, "stakblok-server: tables read from the primary until the replica has them (%s)\n",
                 why.c_str());
}

void ReplicaReads::Check() {
  Store* replica = replica_.load();
  if (!replica) {
    std::string why;
    opened_ = OpenStore(where_, why, settings_);
    if (!opened_) {
      Use(false, why);
      return;
    }
    replica = opened_.get();
    replica_ = replica;
  }
  // The primary's end first, then the replica's place: a replica that has
  // replayed it holds every game entered before this moment.
  const std::int64_t now = now_();
  std::string end;
  if (!primary_.LogEnd(end)) end.clear();
  StandbyState state;
  if (!replica->Standby(end, state)) {
    Use(false, StoreLabel(where_) + ": the replica does not answer");
    return;
  }
  if (state.standby) {
    if (state.replayed) caughtUpAt_ = now;
    // Behind: as new as the last transaction it replayed, or as the last
    // time it was seen caught up, whichever is later (an idle primary
    // commits nothing for the first to go by).
    asOf_ = std::max(caughtUpAt_, state.lastReplayed);
  } else {
    asOf_ = 0;
  }
  Use(true, "");
}

bool ReplicaReads::Table(int structure, int limit, std::vector<TableEntry>& entries, std::int64_t& asOf) {
  asOf = 0;
  if (Store* replica = InUse()) {
    // Read before the table: the tables read after it are at least as new.
    const std::int64_t stamp = asOf_.load();
    if (replica->Table(structure, limit, entries)) {
      asOf = stamp;
      return true;
    }
    Use(false, StoreLabel(where_) + ": the replica does not answer");
  }
  return primary_.Table(structure, limit, entries);
}
