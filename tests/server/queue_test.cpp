// The verifying slots' share for each client address, driven by a store of
// the test's own: its queued games are refused at once (they are no
// recordings), and each holds its slot in Finish until the test lets it go.
// Then the slots over a real store, playing real recordings, on a clock
// the test drives.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "postgres_db.h"
#include "seeded_games.h"
#include "server/queue.h"
#include "server/store.h"
#include "stand_in_games.h"
#include "support/headless_run.h"

namespace {

class HeldStore;

class HeldJob : public QueuedJob {
 public:
  explicit HeldJob(HeldStore& store) : store_(store) {}
  bool Finish(const Reentry& verdict) override;

 protected:
  bool GiveBack(int, std::int64_t, GameStatus, const std::string&) override { return false; }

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
  Lookup Requeue(std::int64_t, std::int64_t&) override { return Lookup::Failed; }
  bool Queue(int, QueueState&) override { return false; }

  Lookup TakeQueued(std::int64_t, std::int64_t, const std::string&, const std::vector<std::string>& avoid,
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

struct StoreKind {
  const char* name;
  std::function<std::string(std::string& why)> where;  // a new, empty store
};

class VerifiersOverAStore : public ::testing::TestWithParam<StoreKind> {};

TEST_P(VerifiersOverAStore, AGameNoneCanJudgeIsPutOffThenParkedAndAnotherVersionsIsLeftAlone) {
  std::string why;
  const std::string where = GetParam().where(why);
  ASSERT_FALSE(where.empty()) << why;
  std::unique_ptr<Store> store = OpenStore(where, why);
  ASSERT_NE(store, nullptr) << why;
  const std::vector<std::string> seeds = {"00000000000000a1", "00000000000000b2"};
  const std::vector<std::string> recordings = RecordSeededGames(seeds, ShortGameKeys, why);
  ASSERT_EQ(recordings.size(), 2u) << why;
  VerifySetup setup;
  ASSERT_TRUE(GameVersion(STAKBLOK_EXE, setup.version, why)) << why;
  const FailingGame failing;
  failing.Mark(recordings[0]);
  setup.program = failing.program;
  setup.dataDir = MakeTempDir();
  CopyDataFiles(setup.dataDir);
  setup.tempDir = MakeTempDir();
#ifdef STAKBLOK_SANITIZED
  setup.limits.memoryBytes = 0;
#endif
  int tokens = 0;
  const auto queue = [&](const std::string& recording, const std::string& seed, const std::string& version) {
    const std::string token = "t" + std::to_string(++tokens);
    EXPECT_TRUE(store->AddChallenge({token, std::stoull(seed, nullptr, 16), 4000000000, false}));
    NewGame game;
    game.token = token;
    game.name = "queued";
    game.recording = recording;
    game.status = GameStatus::Queued;
    game.programVersion = version;
    game.enteredAt = 1000;
    std::int64_t id = 0;
    EXPECT_EQ(store->SaveGame(game, id), SaveOutcome::Saved);
    return id;
  };
  // The one none here can judge first, then one of another version, then
  // the one behind them.
  const std::int64_t stuck = queue(recordings[0], seeds[0], setup.version),
                     other = queue(recordings[1], seeds[1], "0.0-other"),
                     behind = queue(recordings[1], seeds[1], setup.version);

  std::atomic<std::int64_t> now{1000};
  Verifiers slot(*store, setup, 1, [&] { return now.load(); });
  slot.Start();
  // Time goes on faster than any wait until the stuck game is parked and
  // the one behind it entered (a minute's safety net).
  StoredGame stuckGame, behindGame;
  for (int i = 0; i < 1200; ++i) {
    ASSERT_EQ(store->FindGame(stuck, stuckGame), Lookup::Found);
    ASSERT_EQ(store->FindGame(behind, behindGame), Lookup::Found);
    if (stuckGame.status == GameStatus::Parked && behindGame.status != GameStatus::Queued) break;
    // The game behind is taken during the first wait, before any is over.
    if (behindGame.status != GameStatus::Queued) now += 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  slot.Stop();
  EXPECT_EQ(behindGame.status, GameStatus::Entered) << behindGame.reason;
  ASSERT_EQ(stuckGame.status, GameStatus::Parked);
  EXPECT_EQ(stuckGame.reason, "the verification failed (exit status 99): cannot read the data files");
  QueueState state;
  ASSERT_TRUE(store->Queue(10, state));
  EXPECT_EQ(state.queued, 1) << "the other version's game waits for its own verifiers";
  ASSERT_EQ(state.parkedGames.size(), 1u);
  EXPECT_EQ(state.parkedGames[0].attempts, MaxQueueAttempts);
  std::unique_ptr<QueuedJob> job;
  ASSERT_EQ(store->TakeQueued(now, 90, "0.0-other", {}, job), Lookup::Found);
  EXPECT_EQ(job->id, other);
  EXPECT_EQ(job->attempts, 0) << "never tried here";
}

INSTANTIATE_TEST_SUITE_P(Stores, VerifiersOverAStore,
                         ::testing::Values(StoreKind{"sqlite", [](std::string&) { return MakeTempDir() + "/world.db"; }},
                                           StoreKind{"postgresql", NewPostgresDatabase}),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });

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
