// The name an SQLite claim gives its process, and whether that process has
// ended.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/claimer.h"

namespace {

struct Parts {
  std::string boot, space, pid, start;
};

Parts Split(const std::string& claimer) {
  Parts p;
  std::istringstream(claimer) >> p.boot >> p.space >> p.pid >> p.start;
  return p;
}

std::string Join(const Parts& p) { return p.boot + " " + p.space + " " + p.pid + " " + p.start; }

// A child that names itself as a claim would, then waits to be killed.
struct Child {
  pid_t pid = -1;
  std::string claimer;
};

Child NameChild() {
  int named[2];
  Child child;
  if (pipe(named) != 0) return child;
  child.pid = fork();
  if (child.pid == 0) {
    alarm(60);
    const std::string name = ThisClaimer() + "\n";
    if (write(named[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) _exit(1);
    pause();
    _exit(0);
  }
  close(named[1]);
  char c;
  while (read(named[0], &c, 1) == 1 && c != '\n') child.claimer += c;
  close(named[0]);
  return child;
}

TEST(Claimer, AClaimerIsGoneOnceItsProcessHasEndedOrItsPidIsAnothers) {
  const std::string self = ThisClaimer();
  ASSERT_FALSE(self.empty());
  const Parts me = Split(self);
  EXPECT_EQ(me.pid, std::to_string(getpid()));
  EXPECT_EQ(Join(me), self);
  EXPECT_EQ(ThisClaimer(), self) << "a process names itself the same each time";
  EXPECT_FALSE(ClaimerGone(self));

  // A child alive, killed but not yet waited for (a zombie), then reaped.
  Child child = NameChild();
  ASSERT_GT(child.pid, 0);
  ASSERT_FALSE(child.claimer.empty());
  EXPECT_NE(child.claimer, self);
  EXPECT_FALSE(ClaimerGone(child.claimer)) << "alive";
  kill(child.pid, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(ClaimerGone(child.claimer)) << "a zombie";
  ASSERT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
  EXPECT_TRUE(ClaimerGone(child.claimer)) << "reaped";

  // The same pid as a claimer's, started at another time: the pid was
  // given again to another process, which holds nothing.
  Parts reused = me;
  reused.start = std::to_string(std::stoull(me.start) + 1);
  EXPECT_TRUE(ClaimerGone(Join(reused)));
  // A claim from before the machine last started.
  Parts booted = me;
  booted.boot = "00000000-0000-0000-0000-000000000000";
  EXPECT_TRUE(ClaimerGone(Join(booted)));

  // What cannot be told is not taken for an end: the claim's lease decides.
  Parts elsewhere = me;
  elsewhere.space = "pid:[1]";
  elsewhere.pid = "999999999";
  for (const std::string& unknown : {Join(elsewhere), std::string(), std::string("garbled"), self + " more",
                                     me.boot + " " + me.space + " -3 " + me.start})
    EXPECT_FALSE(ClaimerGone(unknown)) << "'" << unknown << "'";
}

}  // namespace
