// The tokens whose games are being verified by this process now. A client
// whose first submission seems slow may send the game again; a second
// verification of the same token would take a second verifier for a game
// only one of them can enter, so the second is told at once that its game
// is being judged while the first goes on.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

class TokensInVerification {
 public:
  // True when `token` was not being verified and now is; false when it
  // already was (the caller then answers that the game is being judged).
  bool Claim(const std::string& token);
  // The verification of `token` has ended, whatever its verdict. A token
  // not claimed is left alone.
  void Release(const std::string& token);
  // Whether `token` is being verified now.
  bool Claimed(const std::string& token) const;

 private:
  mutable std::mutex mutex_;
  // As many as there are submissions being handled at once, which the
  // connections' bound already bounds.
  std::unordered_set<std::string> tokens_;
};

// A claim for as long as it lives: released however the verification
// ends, an early return or an answer that fails to be sent among them.
//
//   TokenClaim claim(tokens, token);
//   if (!claim) { ... 202 {"status": "judging"} ... }
class TokenClaim {
 public:
  TokenClaim(TokensInVerification& tokens, std::string token);
  ~TokenClaim();
  TokenClaim(TokenClaim&& other) noexcept;
  TokenClaim(const TokenClaim&) = delete;
  TokenClaim& operator=(const TokenClaim&) = delete;
  TokenClaim& operator=(TokenClaim&&) = delete;
  // False when the token was being verified already: nothing is held.
  explicit operator bool() const { return tokens_ != nullptr; }

 private:
  TokensInVerification* tokens_;  // null when nothing is held
  std::string token_;
};
