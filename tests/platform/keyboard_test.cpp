#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "support/in_process.h"

namespace {

std::vector<std::string> calls;

void RecordF1() {
  calls.push_back("F1 start");
  // While its own handler runs, F1 is held: a second press waits.
  TypeKey(KeyF1);
  CheckKeyTraps();
  calls.push_back("F1 end");
}

void ViewerLikeF1() {
  // As the description viewer does: trap off while shown, on again after.
  KeyTrapOff(TrapKey::F1);
  calls.push_back("viewer");
  TypeKey(KeyF1);  // reaches the queue as an ordinary key
  TypeKey(KeyF2);  // F2 stays live: its handler runs nested here
  CheckKeyTraps();
  KeyTrapOn(TrapKey::F1);
}

void RecordF2() { calls.push_back("F2"); }

class Traps : public ::testing::Test {
 protected:
  void SetUp() override {
    StartInProcess();
    calls.clear();
  }
};

TEST_F(Traps, PressWhileOnRunsHandlerAtNextCheckNotInQueue) {
  SetKeyTrap(TrapKey::F2, RecordF2);
  KeyTrapOn(TrapKey::F2);
  TypeKey(KeyF2);
  EXPECT_EQ(QueuedKeyCount(), 0);
  EXPECT_TRUE(calls.empty());
  CheckKeyTraps();
  EXPECT_EQ(calls, std::vector<std::string>{"F2"});
  CheckKeyTraps();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Traps, HeldTrapRemembersAndFiresAfterRelease) {
  SetKeyTrap(TrapKey::F1, RecordF1);
  KeyTrapOn(TrapKey::F1);
  TypeKey(KeyF1);
  CheckKeyTraps();
  // The press made inside the handler fired only after it returned.
  EXPECT_EQ(calls, (std::vector<std::string>{"F1 start", "F1 end"}));
  CheckKeyTraps();
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(Traps, OffTrapPassesKeyToPollAndForgetsPress) {
  SetKeyTrap(TrapKey::F2, RecordF2);
  KeyTrapOn(TrapKey::F2);
  TypeKey(KeyF2);
  KeyTrapOff(TrapKey::F2);  // forgets the remembered press
  KeyTrapOn(TrapKey::F2);
  CheckKeyTraps();
  EXPECT_TRUE(calls.empty());
  KeyTrapOff(TrapKey::F2);
  TypeKey(KeyF2);
  EXPECT_EQ(PollKey(), KeyF2);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Traps, HandlersNestAndViewerRearmsItsTrap) {
  SetKeyTrap(TrapKey::F1, ViewerLikeF1);
  SetKeyTrap(TrapKey::F2, RecordF2);
  KeyTrapOn(TrapKey::F1);
  KeyTrapOn(TrapKey::F2);
  TypeKey(KeyF1);
  CheckKeyTraps();
  EXPECT_EQ(calls, (std::vector<std::string>{"viewer", "F2"}));
  EXPECT_TRUE(KeyTrapIsOn(TrapKey::F1));
  EXPECT_FALSE(KeyTrapIsHeld(TrapKey::F1));
  EXPECT_EQ(PollKey(), KeyF1);  // the F1 typed while the trap was off
}

TEST_F(Traps, PressBeforeGraphicsScreenIsDropped) {
  StartInProcess("", 0, /*graphics=*/false);
  SetKeyTrap(TrapKey::F2, RecordF2);
  KeyTrapOn(TrapKey::F2);
  TypeKey(KeyF2);
  OpenGraphicsScreen();
  CheckKeyTraps();
  EXPECT_TRUE(calls.empty());
}

TEST(KeyQueue, HoldsFifteenInOrderAndDropsTheRest) {
  StartInProcess();
  for (char c = 'a'; c < 'a' + 20; ++c) TypeKey(std::string(1, c));
  EXPECT_EQ(QueuedKeyCount(), 15);
  std::string got;
  for (int i = 0; i < 15; ++i) got += PollKey();
  EXPECT_EQ(got, "abcdefghijklmno");
}

TEST(KeyQueue, ScriptKeysArriveJustInTimeAndWaitsPass) {
  StartInProcess("x wait 0.5 Up \"ab\"");
  EXPECT_EQ(PollKey(), "x");
  std::string key;
  int polls = 0;
  while ((key = PollKey()).empty()) ++polls;
  EXPECT_EQ(key, KeyUp);
  // Each empty poll lets 1 ms pass: the wait took about 500 of them.
  EXPECT_NEAR(polls, 500, 2);
  EXPECT_EQ(PollKey(), "a");
  EXPECT_EQ(PollKey(), "b");
}

TEST(KeyQueue, ScriptEndEndsTheRunLikeClosingTheWindow) {
  EXPECT_EXIT(
      {
        StartInProcess("q");
        ExpectProgramEnd();
        PollKey();
        for (;;) PollKey();
      },
      ::testing::ExitedWithCode(0), "");
}

// The same end in a test that did not say it expects one must not pass as
// status 0.
TEST(KeyQueue, ScriptEndInATestThatDoesNotExpectItFails) {
  EXPECT_EXIT(
      {
        StartInProcess("q");
        for (;;) PollKey();
      },
      ::testing::ExitedWithCode(3), "did not expect it");
}

}  // namespace
