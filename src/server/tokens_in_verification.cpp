/*
 * Keeps a token in a mutex-guarded set while its game is verified, and ties its removal to the
 * destructor of a claim.
 */
#include "server/tokens_in_verification.h"

#include <utility>

bool TokensInVerification::Claim(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.insert(token).second;
}

void TokensInVerification::Release(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.erase(token);
}

bool TokensInVerification::Claimed(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.count(token) != 0;
}

// tokens_ is declared before token_, so Claim reads the token before it is moved away.
TokenClaim::TokenClaim(TokensInVerification& tokens, std::string token)
    : tokens_(tokens.Claim(token) ? &tokens : nullptr), token_(std::move(token)) {}

TokenClaim::~TokenClaim() {
  if (tokens_) tokens_->Release(token_);
}

// The source is left with null, so its destructor releases nothing.
TokenClaim::TokenClaim(TokenClaim&& other) noexcept
    : tokens_(std::exchange(other.tokens_, nullptr)), token_(std::move(other.token_)) {}
