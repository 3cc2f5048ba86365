// The tables' answers kept between reads: when one is made again.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server/table_answers.h"
#include "gunzip.h"

namespace {

using namespace std::chrono_literals;

// The body of answer `key`, or false when it could not be made.
bool Get(TableAnswers& answers, int key, std::string& body, const std::function<bool(std::string&)>& make) {
  const auto answer = answers.Get(key, make);
  if (answer) body = answer->body;
  return answer != nullptr;
}

TEST(TableAnswers, TheKeptAnswerIsFreshUntilAVerdictAndCarriesItsGzipForm) {
  TableAnswers answers(1, 1h);
  EXPECT_EQ(answers.Fresh(0), nullptr) << "nothing made yet";
  std::string big;
  for (int i = 0; i < 500; ++i) big += "{\"rank\": " + std::to_string(i) + ", \"name\": \"Ann\"},";
  const auto made = answers.Get(0, [&](std::string& out) {
    out = big;
    return true;
  });
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(answers.Fresh(0), made) << "the same answer, not a copy";
  EXPECT_EQ(Gunzip(made->gzip), big);
  EXPECT_LT(made->gzip.size(), big.size() / 4);
  answers.Changed();
  EXPECT_EQ(answers.Fresh(0), nullptr) << "stale after a verdict";
  EXPECT_EQ(answers.Fresh(1), nullptr) << "no such key";
}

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
  ASSERT_TRUE(Get(answers, 0, body, make));
  EXPECT_EQ(body, "v1");
  table = "v2";
  ASSERT_TRUE(Get(answers, 0, body, make));
  EXPECT_EQ(body, "v1") << "kept";
  EXPECT_EQ(made, 1);
  ASSERT_TRUE(Get(answers, 1, body, make));
  EXPECT_EQ(body, "v2") << "each key its own answer";

  answers.Changed();
  ASSERT_TRUE(Get(answers, 0, body, make));
  EXPECT_EQ(body, "v2");
  EXPECT_EQ(made, 3);

  // A verdict written while the answer is being made: that answer may be
  // from before it, so the next read makes it again.
  table = "v3";
  ASSERT_TRUE(Get(answers, 2, body, [&](std::string& out) {
    out = "before the verdict";
    answers.Changed();
    return true;
  }));
  ASSERT_TRUE(Get(answers, 2, body, make));
  EXPECT_EQ(body, "v3");

  // The database did not answer: nothing kept, asked again at the next read.
  answers.Changed();
  EXPECT_FALSE(Get(answers, 0, body, [](std::string&) { return false; }));
  made = 0;
  ASSERT_TRUE(Get(answers, 0, body, make));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(body, "v3");
  // A key out of range is made each time, never kept.
  ASSERT_TRUE(Get(answers, 3, body, make));
  ASSERT_TRUE(Get(answers, 3, body, make));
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
  ASSERT_TRUE(Get(answers, 0, body, make));
  std::this_thread::sleep_for(40ms);
  ASSERT_TRUE(Get(answers, 0, body, make));
  EXPECT_EQ(body, "2") << "what other servers entered shows once the answer is stale";
}

TEST(TableAnswers, ReadersWaitingForAnAnswerShareItsMakingAndItsFailure) {
  TableAnswers answers(1, 1h);
  std::atomic<int> made{0};
  std::atomic<bool> second{false};
  // The first reader's making waits until the second reader is waiting
  // for it, then the database "fails".
  auto failing = [&](std::string&) {
    ++made;
    while (!second) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    return false;
  };
  bool firstMade = true, secondMade = true;
  std::thread first([&] {
    std::string body;
    firstMade = Get(answers, 0, body, failing);
  });
  while (made == 0) std::this_thread::yield();
  std::thread waiting([&] {
    std::string body;
    second = true;
    secondMade = Get(answers, 0, body, failing);
  });
  first.join();
  waiting.join();
  EXPECT_FALSE(firstMade);
  EXPECT_FALSE(secondMade);
  EXPECT_EQ(made, 1) << "the reader that waited tried again itself";

  // A reader that comes after the failure tries again.
  std::string body;
  EXPECT_TRUE(Get(answers, 0, body, [&](std::string& out) {
    ++made;
    out = "back";
    return true;
  }));
  EXPECT_EQ(body, "back");
  EXPECT_EQ(made, 2);
}

}  // namespace
