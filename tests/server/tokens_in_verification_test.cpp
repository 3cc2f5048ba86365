// One verification at a time for each token.
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/tokens_in_verification.h"

namespace {

TEST(TokensInVerification, ATokenIsClaimedOnceUntilReleased) {
  TokensInVerification tokens;
  EXPECT_TRUE(tokens.Claim("t1"));
  EXPECT_FALSE(tokens.Claim("t1"));
  EXPECT_TRUE(tokens.Claim("t2")) << "another token is free";
  tokens.Release("t1");
  EXPECT_FALSE(tokens.Claimed("t1"));
  EXPECT_TRUE(tokens.Claimed("t2"));
  EXPECT_TRUE(tokens.Claim("t1"));
  // Releasing a token that nobody holds must change nothing: t1, claimed again just above, stays
  // claimed.
  tokens.Release("never claimed");
  EXPECT_TRUE(tokens.Claimed("t1"));
}

TEST(TokensInVerification, AClaimHeldIsReleasedOnceWhenItsHolderEnds) {
  TokensInVerification tokens;
  {
    TokenClaim first(tokens, "t");
    ASSERT_TRUE(first);
    {
      TokenClaim second(tokens, "t");
      EXPECT_FALSE(second);
    }
    // The refused second claim's end must not free the first's token.
    EXPECT_TRUE(tokens.Claimed("t"));
    // The move hands over the duty to release. Both objects end at the closing brace, but only
    // `moved` still stands for the claim.
    TokenClaim moved(std::move(first));
    EXPECT_TRUE(moved);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved from on purpose
    EXPECT_TRUE(tokens.Claimed("t"));
  }
  EXPECT_FALSE(tokens.Claimed("t"));
  // This temporary gives its claim back at the end of the statement; it succeeds only if the block
  // above left "t" free.
  EXPECT_TRUE(TokenClaim(tokens, "t"));
}

TEST(TokensInVerification, OfManySubmissionsAtOnceOneIsVerified) {
  TokensInVerification tokens;
  for (int round = 0; round < 50; ++round) {
    // A new token each round, because the winner never releases its claim: with one name reused,
    // round 1 would count 0.
    const std::string token = "token" + std::to_string(round);
    std::atomic<int> claimed{0};
    // Holds the early threads until all eight exist, so that their claims overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (tokens.Claim(token)) ++claimed;
      });
    }
    go = true;
    // Joined before the count is read, and before the locals the threads hold by reference go
    // away.
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(claimed.load(), 1) << token;
  }
}

}  // namespace
