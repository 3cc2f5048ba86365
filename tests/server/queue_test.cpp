// The verifying slots' share for each client address, driven by a store of
// the test's own: its queued games are refused at once (they are no
// recordings), and each holds its slot in Finish until the test lets it go.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/queue.h"
#include "server/store.h"

namespace {

class HeldStore;

class HeldJob : public QueuedJob {
 public:
  explicit HeldJob(HeldStore& store) : store_(store) {}
  bool Finish(const Reentry& verdict) override;

 private:
  HeldStore& store_;
};

// The queue alone; the rest of a store answers nothing.
class HeldStore : public Store {
 public:
  struct Queued {
    std::int64_t id;
    std::string client;
    bool taken = false;
  };

  explicit HeldStore(std::vector<Queued> queue) : queue_(std::move(queue)) {}

  bool Healthy() override { return true; }
  bool AddChallenge(const Challenge&) override { return false; }
  Lookup FindChallenge(const std::string&, Challenge&) override { return Lookup::Failed; }
  SaveOutcome SaveGame(const NewGame&, std::int64_t&) override { return SaveOutcome::Failed; }
  Lookup FindGame(std::int64_t, StoredGame&) override { return Lookup::Failed; }
  Lookup FindGameByToken(const std::string&, StoredGame&) override { return Lookup::Failed; }
  Lookup FindRecording(std::int64_t, std::string&) override { return Lookup::Failed; }
  bool Table(int, int, std::vector<TableEntry>&) override { return false; }
  int RankOf(std::int64_t, int) override { return 0; }
  Lookup RemoveGame(std::int64_t) override { return Lookup::Failed; }
  bool GameIds(std::vector<std::int64_t>&) override { return false; }
  Lookup FindSubmission(std::int64_t, std::string&, std::optional<std::uint64_t>&) override { return Lookup::Failed; }
  bool Reenter(const std::vector<Reentry>&) override { return false; }
  bool PruneChallenges(std::int64_t, std::int64_t&) override { return false; }

  Lookup TakeQueued(std::int64_t, std::int64_t, const std::vector<std::string>& avoid,
                    std::unique_ptr<QueuedJob>& job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Queued& q : queue_) {
      if (q.taken || (!q.client.empty() && std::count(avoid.begin(), avoid.end(), q.client) > 0)) continue;
      q.taken = true;
      auto taken = std::make_unique<HeldJob>(*this);
      taken->id = q.id;
      taken->client = q.client;
      taken->recording = "not a recording";
      taken->seed = 1;
      job = std::move(taken);
      changed_.notify_all();
      return Lookup::Found;
    }
    ++missed_;
    lastAvoided_ = avoid;
    changed_.notify_all();
    return Lookup::Missing;
  }

  // Called by a verifier: held until Let(id).
  bool Hold(std::int64_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    holding_.insert(id);
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_.count(id) > 0; });
    holding_.erase(id);
    changed_.notify_all();
    return true;
  }

  void Let(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    let_.insert(id);
    changed_.notify_all();
  }

  // Waits until the games held in Finish are `held` and a look for more
  // has since found none (with these clients passed over); false after the
  // safety net's minute.
  bool WaitHeldThenMissed(const std::set<std::int64_t>& held, const std::vector<std::string>& avoided) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_ == held; })) return false;
    const int missed = missed_;
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return holding_ == held && missed_ > missed && lastAvoided_ == avoided;
    });
  }

  std::set<std::int64_t> Holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Queued> queue_;
  std::set<std::int64_t> holding_, let_;
  int missed_ = 0;
  std::vector<std::string> lastAvoided_;
};

bool HeldJob::Finish(const Reentry&) { return store_.Hold(id); }

const std::string Ann = "192.0.2.1", Bob = "192.0.2.2", Cid = "192.0.2.3";

TEST(Verifiers, OneClientHoldsNoMoreThanItsShareWhileAnothersGameIsTaken) {
  // Ann's games queued first, then one of Bob's and one from nobody known.
  HeldStore store({{1, Ann}, {2, Ann}, {3, Ann}, {4, Bob}, {5, ""}});
  VerifySetup setup;
  setup.version = "1.0";
  {
    Verifiers slots(store, setup, 5, [] { return std::int64_t{1000}; });
    ASSERT_EQ(slots.PerClient(), 2) << "half the slots";
    // A submission of Ann's is verified at once: one of her two.
    ASSERT_TRUE(slots.TryTake(Ann));
    slots.Start();
    // One queued game of hers, then hers are passed over: Bob's and the
    // unknown sender's are taken, and a slot stays free while her third
    // and fourth wait.
    ASSERT_TRUE(store.WaitHeldThenMissed({1, 4, 5}, {Ann}));
    EXPECT_FALSE(slots.TryTake(Ann)) << "at her share, her next submission is queued";
    EXPECT_TRUE(slots.TryTake(Cid)) << "another's is verified at once";
    EXPECT_FALSE(slots.TryTake(Cid)) << "every slot busy";
    slots.Give(Cid);
    EXPECT_TRUE(slots.TryTake("")) << "a submission from no known address has no share to reach";
    slots.Give("");

    // One of hers ends: the next is taken, and again no more.
    store.Let(1);
    ASSERT_TRUE(store.WaitHeldThenMissed({2, 4, 5}, {Ann}));
    // Her submission ends too: her last is taken.
    slots.Give(Ann);
    ASSERT_TRUE(store.WaitHeldThenMissed({2, 3, 4, 5}, {Ann}));
    for (std::int64_t id = 1; id <= 5; ++id) store.Let(id);
    slots.Stop();
  }
  EXPECT_TRUE(store.Holding().empty());
}

TEST(Verifiers, ShareOfOneSlotAndAGivenOne) {
  HeldStore store({});
  VerifySetup setup;
  EXPECT_EQ(Verifiers(store, setup, 1, [] { return std::int64_t{0}; }).PerClient(), 1);
  EXPECT_EQ(Verifiers(store, setup, 0, [] { return std::int64_t{0}; }).PerClient(), 1);
  Verifiers three(store, setup, 3, [] { return std::int64_t{0}; }, 3);
  EXPECT_EQ(three.PerClient(), 3);
  EXPECT_TRUE(three.TryTake(Ann) && three.TryTake(Ann) && three.TryTake(Ann));
  EXPECT_FALSE(three.TryTake(Bob));
}

}  // namespace
