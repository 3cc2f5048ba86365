// The tables' answers kept between reads: when one is made again.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server/table_answers.h"

namespace {

using namespace std::chrono_literals;

TEST(TableAnswers, AnAnswerIsKeptUntilAVerdictHereOrItsTimeAndAFailureIsNotKept) {
  TableAnswers answers(3, 1h);
  int made = 0;
  std::string table = "v1";
  auto make = [&](std::string& out) {
    ++made;
    out = table;
    return true;
  };
  std::string body;
  ASSERT_TRUE(answers.Get(0, body, make));
  EXPECT_EQ(body, "v1");
  table = "v2";
  ASSERT_TRUE(answers.Get(0, body, make));
  EXPECT_EQ(body, "v1") << "kept";
  EXPECT_EQ(made, 1);
  ASSERT_TRUE(answers.Get(1, body, make));
  EXPECT_EQ(body, "v2") << "each key its own answer";

  answers.Changed();
  ASSERT_TRUE(answers.Get(0, body, make));
  EXPECT_EQ(body, "v2");
  EXPECT_EQ(made, 3);

  // A verdict written while the answer is being made: that answer may be
  // from before it, so the next read makes it again.
  table = "v3";
  ASSERT_TRUE(answers.Get(2, body, [&](std::string& out) {
    out = "before the verdict";
    answers.Changed();
    return true;
  }));
  ASSERT_TRUE(answers.Get(2, body, make));
  EXPECT_EQ(body, "v3");

  // The database did not answer: nothing kept, asked again at the next read.
  answers.Changed();
  EXPECT_FALSE(answers.Get(0, body, [](std::string&) { return false; }));
  made = 0;
  ASSERT_TRUE(answers.Get(0, body, make));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(body, "v3");
  // A key out of range is made each time, never kept.
  ASSERT_TRUE(answers.Get(3, body, make));
  ASSERT_TRUE(answers.Get(3, body, make));
  EXPECT_EQ(made, 3);
}

TEST(TableAnswers, AnAnswerOlderThanItsTimeIsMadeAgain) {
  TableAnswers answers(1, 20ms);
  int made = 0;
  auto make = [&](std::string& out) {
    out = std::to_string(++made);
    return true;
  };
  std::string body;
  ASSERT_TRUE(answers.Get(0, body, make));
  std::this_thread::sleep_for(40ms);
  ASSERT_TRUE(answers.Get(0, body, make));
  EXPECT_EQ(body, "2") << "what other servers entered shows once the answer is stale";
}

}  // namespace
