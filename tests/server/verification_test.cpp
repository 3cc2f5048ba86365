// The verifying child on its own: what it makes of the game's answers, and
// that its limits stop a run that takes too long or too much. Small
// scripts stand in for the game.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/replay_file.h"
#include "server/verification.h"
#include "support/headless_run.h"

namespace {

class VerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    setup_.dataDir = folder_ + "/data";
    setup_.tempDir = folder_;
    mkdir(setup_.dataDir.c_str(), 0755);
    WriteFileBytes(setup_.dataDir + "/STAKBLOK.SHP", "shapes");
  }

  // A game that runs `body` with the recording's path as $2, in the data
  // folder it is given (or says it is not there).
  Verdict Run(const std::string& body, const std::string& bytes = "SBRP recording") {
    setup_.program = folder_ + "/game" + std::to_string(++programs_);
    WriteFileBytes(setup_.program, "#!/bin/sh\ntest -f STAKBLOK.SHP || exit 9\n" + body + "\n");
    chmod(setup_.program.c_str(), 0755);
    return VerifyRecording(setup_, bytes);
  }

  std::string folder_;
  VerifySetup setup_;
  int programs_ = 0;
};

TEST_F(VerificationTest, TheGamesVerdictsAreRead) {
  // The recording is handed over as it came, and the verdict asked for as
  // fields.
  Verdict v = Run(
      "printf 'SBRP recording' | cmp -s - \"$2\" || exit 8\n"
      "[ \"$3\" = --verdict-fields ] || exit 7\n"
      "printf 'verdict=verified\\tstructure=3\\tspeed=Hyper Fast\\trandom-squares=24\\ttotal=441\\tto-end=yes\\n'");
  EXPECT_EQ(v.kind, Verdict::Verified) << v.reason;
  EXPECT_EQ(v.structure, 3);
  EXPECT_EQ(v.speed, "Hyper Fast");
  EXPECT_EQ(v.randomSquares, 24);
  EXPECT_EQ(v.total, 441);
  EXPECT_TRUE(v.toEnd);

  v = Run("printf 'verdict=verified\\tstructure=0\\tspeed=\\trandom-squares=0\\ttotal=0\\tto-end=no\\n'");
  EXPECT_EQ(v.kind, Verdict::Verified) << v.reason;
  EXPECT_FALSE(v.toEnd);

  v = Run("printf 'verdict=went-another-way\\treason=went another way at piece 3, tick 40: the key\\n'; exit 1");
  EXPECT_EQ(v.kind, Verdict::WentAnotherWay);
  EXPECT_EQ(v.reason, "went another way at piece 3, tick 40: the key");

  v = Run("echo \"stakblok: $2: recorded with other shapes\" >&2\n"
          "printf 'verdict=refused\\treason=recorded with other shapes\\n'; exit 2");
  EXPECT_EQ(v.kind, Verdict::Refused);
  EXPECT_EQ(v.reason, "recorded with other shapes");

  v = Run("printf 'verdict=verified\\tstructure=1\\tspeed=N\\trandom-squares=0\\tforced-shape=5\\ttotal=90\\t"
          "to-end=yes\\n'");
  EXPECT_EQ(v.kind, Verdict::Refused);

  // Anything else is our failure, not the player's: the sentences people
  // read, a verdict that its exit status does not agree with, more than
  // one line.
  const std::string verified =
      "printf 'verdict=verified\\tstructure=1\\tspeed=N\\trandom-squares=0\\ttotal=5\\tto-end=yes\\n'";
  const std::vector<std::string> failures = {
      "exit 0",
      "echo \"$2: structure 1, speed N, random squares 0, total 5: verified\"",
      "exit 2",
      "kill -SEGV $$",
      verified + "; echo more",
      verified + "; exit 1",
      "printf 'verdict=refused\\treason=x\\n'",
      "printf 'verdict=went-another-way\\treason=x'; exit 1",
      "echo \"stakblok: $2: recorded with other shapes\" >&2; exit 2",
  };
  for (const std::string& body : failures) {
    v = Run(body);
    EXPECT_EQ(v.kind, Verdict::Failed) << body;
    EXPECT_FALSE(v.reason.empty()) << body;
  }
  // The recordings written for the child are gone.
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_NE(entry.path().filename().string().rfind("stakblok-verify-", 0), 0u) << entry.path();
}

TEST_F(VerificationTest, LimitsStopARunThatTakesTooLong) {
  using Clock = std::chrono::steady_clock;
  setup_.limits.wallSeconds = 1;
  auto start = Clock::now();
  // Held up without computing: the machine's fault, not the file's.
  Verdict v = Run("sleep 30; exit 0");
  EXPECT_EQ(v.kind, Verdict::Failed);
  EXPECT_NE(v.reason.find("too busy"), std::string::npos) << v.reason;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  setup_.limits = VerifyLimits{};
  setup_.limits.cpuSeconds = 1;
  setup_.limits.wallSeconds = 30;
  start = Clock::now();
  v = Run("while :; do :; done");
  EXPECT_EQ(v.kind, Verdict::Refused);
  EXPECT_NE(v.reason.find("CPU"), std::string::npos) << v.reason;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));

  // 100 MB of text in a child allowed 64 MiB cannot be made (and the
  // game's failure then is no verdict).
  setup_.limits = VerifyLimits{};
  setup_.limits.memoryBytes = 64ull << 20;
  v = Run("x=$(head -c 100000000 /dev/zero | tr '\\0' a)\n"
          "printf 'verdict=verified\\tstructure=1\\tspeed=N\\trandom-squares=0\\ttotal=%d\\tto-end=yes\\n' ${#x}");
  EXPECT_EQ(v.kind, Verdict::Failed) << v.total;
}

// Whether process `pid` has ended (a zombie not yet reaped counts).
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// The stop fired while a game holds (with a child of its own that would
// outlive it): the verification ends at once with Failed, not a verdict,
// its whole process group killed; and once fired, no child is started.
TEST_F(VerificationTest, TheStopEndsAVerificationUnderWayAndStartsNoOther) {
  VerifyStop stop;
  setup_.stop = &stop;
  const std::string begun = folder_ + "/begun";
  Verdict v;
  std::thread verifying([&] {
    v = Run("sleep 30 &\necho $! > '" + begun + ".new'\nmv '" + begun + ".new' '" + begun +
            "'\nsleep 30\necho \"$2: structure 1, speed N, random squares 0, total 5: verified\"");
  });
  for (int i = 0; i < 500 && access(begun.c_str(), F_OK) != 0; ++i) usleep(20000);
  ASSERT_EQ(access(begun.c_str(), F_OK), 0);
  const pid_t grandchild = std::atoi(ReadFileBytes(begun).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(stop.Fired());
  stop.Fire();
  verifying.join();
  EXPECT_EQ(v.kind, Verdict::Failed);
  EXPECT_EQ(v.reason, "the server is stopping");
  EXPECT_TRUE(stop.Fired());
  for (int i = 0; i < 500 && !Ended(grandchild); ++i) usleep(20000);
  EXPECT_TRUE(Ended(grandchild)) << "a child of the game outlived the stop";
  if (!Ended(grandchild)) kill(grandchild, SIGKILL);

  v = Run(": > '" + folder_ + "/started'");
  EXPECT_EQ(v.kind, Verdict::Failed);
  EXPECT_NE(access((folder_ + "/started").c_str(), F_OK), 0) << "a verification began after the stop";
}

TEST(ReplayLimits, FollowTheRecordedLengthUpToTheCap) {
  VerifyLimits limits;
  limits.cpuFloorSeconds = 1;
  limits.cpuSecondsPerMinute = 0.25;
  limits.cpuSeconds = 15;
  limits.wallSeconds = 60;
  struct Case {
    long double seconds;
    int cpu, wall;
  };
  for (const Case& c : {Case{0, 1, 13}, Case{-5, 1, 13}, Case{60, 2, 16}, Case{600, 4, 22}, Case{3000, 14, 52},
                        Case{36000, 15, 55}, Case{1e30L, 15, 55}}) {
    const ReplayLimits replay = LimitsForReplay(limits, c.seconds);
    EXPECT_EQ(replay.cpuSeconds, c.cpu) << c.seconds;
    EXPECT_EQ(replay.wallSeconds, c.wall) << c.seconds;
  }
  limits.wallSeconds = 20;
  EXPECT_EQ(LimitsForReplay(limits, 36000).wallSeconds, 20);
}

TEST_F(VerificationTest, AGameIsStoppedAtTheLimitItsLengthGives) {
  // Two minutes by the recording's clock, at a second a minute over a
  // floor of one: 3 s of CPU, and the child that spins is stopped there.
  ReplayGame game;
  game.firstTick = 1000;
  ReplayAnswers answers;
  answers.clock = {{1000, 1}, {1000 + 2184, 1}};
  game.answers = EncodeAnswers(answers, game.firstTick);
  const std::string bytes = EncodeReplay({game});
  EXPECT_NEAR(static_cast<double>(RecordingSeconds(bytes)), 120, 0.01);

  setup_.limits.cpuFloorSeconds = 1;
  setup_.limits.cpuSecondsPerMinute = 1;
  setup_.limits.cpuSeconds = 30;
  Verdict v = Run("while :; do :; done", bytes);
  EXPECT_EQ(v.kind, Verdict::Refused);
  EXPECT_EQ(v.reason, "the replay took more than 3 s of CPU time");

  // A tiny limit is the least the kernel counts, a second.
  setup_.limits.cpuFloorSeconds = 0.001;
  setup_.limits.cpuSecondsPerMinute = 0;
  v = Run("while :; do :; done", bytes);
  EXPECT_EQ(v.kind, Verdict::Refused);
  EXPECT_EQ(v.reason, "the replay took more than 1 s of CPU time");
}

}  // namespace
