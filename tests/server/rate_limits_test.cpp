// Requests counted per client address: bursts, refills, the bound on how
// many addresses are kept, and the key an address is counted under.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/rate_limits.h"

namespace {

using Clock = RateLimits::Clock;

Clock::time_point At(double seconds) {
  return Clock::time_point() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Step {
  const char* key;
  double at;     // seconds
  int expected;  // 0 taken, else Retry-After
};

struct Limits {
  const char* name;
  int capacity;
  double perMinute;
  std::vector<Step> steps;
};

class RateLimitsTake : public testing::TestWithParam<Limits> {};

TEST_P(RateLimitsTake, AnswersEachRequestInTurn) {
  const Limits& limits = GetParam();
  RateLimits rate(limits.capacity, limits.perMinute);
  for (std::size_t i = 0; i < limits.steps.size(); ++i) {
    const Step& step = limits.steps[i];
    EXPECT_EQ(rate.Take(step.key, At(1000 + step.at)), step.expected)
        << "step " << i << ": " << step.key << " at " << step.at << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimitsTake,
    testing::Values(
        // One token every 10 s, three at once.
        Limits{"BurstThenRefusalThenRefill", 3, 6,
               {{"a", 0, 0}, {"a", 0, 0}, {"a", 0, 0}, {"a", 0, 10}, {"a", 3, 7},
                {"a", 9.5, 1},  // half a second left: still one whole second to say
                {"a", 10, 0}, {"a", 10, 10},
                // Long idle: full again, but never more than the capacity.
                {"a", 500, 0}, {"a", 500, 0}, {"a", 500, 0}, {"a", 500, 10}}},
        Limits{"KeysAreIndependent", 2, 6,
               {{"a", 0, 0}, {"a", 0, 0}, {"a", 0, 10}, {"b", 0, 0}, {"b", 0, 0}, {"b", 1, 9}, {"a", 1, 9},
                {"192.0.2.1", 1, 0}}},
        // A token every 2/3 s: a refusal's wait rounds up to a whole second.
        Limits{"WaitsRoundUpToWholeSeconds", 1, 90, {{"a", 0, 0}, {"a", 0, 1}, {"a", 0.7, 0}, {"a", 0.7, 1}}},
        Limits{"SlowRefill", 1, 0.5, {{"a", 0, 0}, {"a", 0, 120}, {"a", 119.2, 1}, {"a", 120, 0}}},
        // Capacity 0 is taken as 1, a refill of none as one a day.
        Limits{"NonsenseSettingsAreBounded", 0, 0, {{"a", 0, 0}, {"a", 0, 86400}}}),
    [](const testing::TestParamInfo<Limits>& info) { return std::string(info.param.name); });

TEST(RateLimits, AFullBucketIsForgottenForANewKeyButALimitedOneNever) {
  // Three keys at most; a token a second, two at once.
  RateLimits rate(2, 60, 3);
  for (const char* key : {"a", "b", "c"}) {
    ASSERT_EQ(rate.Take(key, At(0)), 0);
    ASSERT_EQ(rate.Take(key, At(0)), 0);
  }
  EXPECT_EQ(rate.Keys(), 3u);
  // All three limited until 2 s: a new key waits for the first to be full
  // rather than take a limited one's place.
  EXPECT_EQ(rate.Take("d", At(0)), 2);
  EXPECT_EQ(rate.Take("d", At(1.5)), 1);
  EXPECT_EQ(rate.Take("a", At(0.2)), 1) << "the flood of new keys left a's limit as it was";
  EXPECT_EQ(rate.Take("b", At(1.5)), 0) << "b has one and a half tokens back";
  EXPECT_EQ(rate.Keys(), 3u);
  // At 2 s a and c are full: d takes a place, and b, limited still, keeps
  // its own.
  EXPECT_EQ(rate.Take("d", At(2)), 0);
  EXPECT_EQ(rate.Keys(), 2u);
  EXPECT_EQ(rate.Take("b", At(2)), 0);
  EXPECT_EQ(rate.Take("b", At(2)), 1);
  EXPECT_EQ(rate.Take("e", At(2)), 0);
  EXPECT_EQ(rate.Take("f", At(2)), 1);
  EXPECT_EQ(rate.Take("b", At(2.5)), 1);
  EXPECT_EQ(rate.Keys(), 3u);
}

TEST(RateLimits, AFloodOfAddressesKeepsTheBoundAndEveryLimit) {
  constexpr std::size_t MaxKeys = 20000;
  RateLimits rate(3, 6, MaxKeys);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rate.Take("victim", At(0)), 0);
  std::size_t taken = 0;
  for (int i = 0; i < 5 * static_cast<int>(MaxKeys); ++i) {
    const int answer = rate.Take("2001:db8:" + std::to_string(i) + "::/64", At(1));
    if (answer == 0)
      ++taken;
    else  // until the flood's first buckets are full, at 11 s
      ASSERT_EQ(answer, 10);
  }
  EXPECT_LE(rate.Keys(), MaxKeys);
  EXPECT_EQ(taken, MaxKeys - 1) << "every place but the victim's went to the flood";
  EXPECT_EQ(rate.Take("victim", At(1)), 9) << "still limited";
  // Once the flood's buckets are full they make room again.
  EXPECT_EQ(rate.Take("latecomer", At(12)), 0);
}

TEST(RateLimits, ThreadsAtOnceTakeExactlyTheCapacity) {
  RateLimits rate(100, 1, 100000);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        if (rate.Take("one", At(0)) == 0) ++taken;
        rate.Take("thread" + std::to_string(t) + "-" + std::to_string(i), At(0));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 100);
  EXPECT_EQ(rate.Keys(), 8001u);
}

TEST(ClientKey, AnIPv4AddressAloneAnIPv6OneByItsSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // a dual-stack socket's IPv4 client
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:0db8:0001:0002::9", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2::9]", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::1", "::/64"},
      // Not a numeric address: no key.
      {"", ""},
      {"example.org", ""},
      {"192.0.2", ""},
      {"192.0.2.7:8080", ""},
      {"192.0.2.7 ", ""},
      {"192.0.2.256", ""},
      {"2001:db8::1::2", ""},
      {"[192.0.2.7", ""},
      {"192.0.2.7, 198.51.100.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientKey(c.address), c.key) << c.address;
  EXPECT_EQ(ClientKey(std::string(100000, '1')), "");
  EXPECT_EQ(ClientKey(std::string("192.0.2.7\0junk", 14)), "") << "a NUL inside is not the end of the address";
}

}  // namespace
