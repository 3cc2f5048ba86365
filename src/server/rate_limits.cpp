#include "server/rate_limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

// Below this many keys one lock is short enough; above it the keys are
// spread over shards so that the I/O threads seldom wait for each other.
constexpr std::size_t ShardedFrom = 4096;
constexpr std::size_t Shards = 16;

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Whole seconds, rounded up, at least 1: a client told 0 would ask again
// at once and be refused again.
int SecondsUntil(RateLimits::Clock::duration wait) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  if (ns <= 0) return 1;
  const std::int64_t seconds = (ns + 999'999'999) / 1'000'000'000;
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(seconds, 1), 1'000'000'000));
}

}  // namespace

std::string CountedClient(const std::string& address) {
  std::string key = ClientKey(address);
  return key.empty() ? address : key;
}

std::string ClientKey(const std::string& address) {
  // The longest IPv6 text with an embedded IPv4 is 45 characters; a zone
  // name of an interface adds at most 16 more.
  if (address.empty() || address.size() > 64 || address.find('\0') != std::string::npos) return "";
  std::string host = address;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (const std::size_t zone = host.find('%'); zone != std::string::npos) host.resize(zone);
  char text[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return "";
    return text;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return "";
  // A dual-stack socket shows an IPv4 client as ::ffff:a.b.c.d: it is that
  // one IPv4 address, not a /64 of them.
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) == 0) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return "";
    return text;
  }
  std::memset(v6.s6_addr + 8, 0, 8);
  if (!inet_ntop(AF_INET6, &v6, text, sizeof text)) return "";
  return std::string(text) + "/64";
}

RateLimits::RateLimits(int capacity, double perMinute, std::size_t maxKeys) {
  capacity = std::clamp(capacity, 1, 10'000);
  // NaN fails every comparison: taken as the slowest refill.
  if (!(perMinute >= 1.0 / 1440)) perMinute = 1.0 / 1440;
  perMinute = std::min(perMinute, 60e9);
  interval_ = std::max(Clock::duration(1), std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(60.0 / perMinute)));
  tolerance_ = interval_ * (capacity - 1);
  std::random_device random;
  salt_ = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  maxKeys = std::max<std::size_t>(maxKeys, 1);
  const std::size_t shards = maxKeys >= ShardedFrom ? Shards : 1;
  for (std::size_t i = 0; i < shards; ++i) {
    shards_.push_back(std::make_unique<Shard>());
    // Together never more than maxKeys.
    shards_.back()->maxKeys = maxKeys / shards;
  }
}

RateLimits::Shard& RateLimits::ShardOf(const std::string& key) {
  if (shards_.size() == 1) return *shards_[0];
  return *shards_[Mix(std::hash<std::string>{}(key) ^ salt_) % shards_.size()];
}

void RateLimits::ForgetFull(Shard& shard, Clock::time_point now, int most) {
  for (; most > 0 && !shard.byFull.empty() && shard.byFull.begin()->first <= now; --most) {
    const auto bucket = shard.buckets.find(*shard.byFull.begin()->second);
    shard.byFull.erase(shard.byFull.begin());
    shard.buckets.erase(bucket);
  }
}

int RateLimits::Take(const std::string& key, Clock::time_point now) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  // A couple forgotten at every call keeps the map to the clients that
  // are limited now, without a sweep that would stall one caller.
  ForgetFull(shard, now, 2);
  auto it = shard.buckets.find(key);
  if (it == shard.buckets.end()) {
    if (shard.buckets.size() >= shard.maxKeys) {
      // None full (the call above would have forgotten it): the first to
      // be full is the first place free.
      return SecondsUntil(shard.byFull.begin()->first - now);
    }
    it = shard.buckets.emplace(key, Shard::Bucket{now + interval_, {}}).first;
    it->second.byFull = shard.byFull.emplace(it->second.full, &it->first);
    return 0;
  }
  Shard::Bucket& bucket = it->second;
  // A caller's clock read before another's may come in after it: the
  // bucket never runs backwards.
  const Clock::time_point full = std::max(bucket.full, now);
  if (full - now > tolerance_) return SecondsUntil(full - tolerance_ - now);
  bucket.full = full + interval_;
  shard.byFull.erase(bucket.byFull);
  bucket.byFull = shard.byFull.emplace(bucket.full, &it->first);
  return 0;
}

std::size_t RateLimits::Keys() const {
  std::size_t keys = 0;
  for (const auto& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard->mutex);
    keys += shard->buckets.size();
  }
  return keys;
}
