// What a client may ask for in a minute: a bucket of tokens for each client
// address, so that what costs an attacker nothing (a challenge, a refused
// game) is not free in any number. Each bucket holds up to `capacity`
// tokens, a request takes one, and they come back at `perMinute` a minute.
//
// A bucket is kept as the one time at which it will be full again (the
// time a request would be let through with nothing left over): a full
// bucket is then simply one whose time has passed, and it tells nothing
// that a bucket made afresh would not, so it is forgotten first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The key a client's requests are counted under: an IPv4 address as it is
// written (an IPv4-mapped IPv6 address as its IPv4 one), an IPv6 address as
// its /64 ("2001:db8:1:2::/64"), since one host is commonly given a whole
// /64 and may send from any address in it. Brackets and a zone ("%eth0")
// are left out. Empty when `address` is not a numeric IPv4 or IPv6 address.
std::string ClientKey(const std::string& address);
// What every bound of one client counts it under: its ClientKey, or the
// address as given when it is none.
std::string CountedClient(const std::string& address);

class RateLimits {
 public:
  using Clock = std::chrono::steady_clock;

  // `capacity` tokens a bucket (1 to 10,000), refilled at `perMinute` a
  // minute (one a day to a billion a second; values outside are taken at
  // the nearest end), at most `maxKeys` buckets kept at once (at least 1).
  RateLimits(int capacity, double perMinute, std::size_t maxKeys = 100000);

  // Takes one token from `key`'s bucket at `now` (a ClientKey, whose length
  // is bounded: the key is kept with its bucket): 0 when taken, otherwise
  // the whole seconds until one will be there (at least 1, for
  // Retry-After). When `maxKeys` buckets are kept and none of them is full,
  // a key that has none is refused too, with the seconds until one of them
  // is full and can be forgotten: a limited bucket forgotten would be a
  // full one again, and a client with many addresses (any IPv6 host can
  // have a /64 of them) could win back its burst by cycling through more
  // addresses than the bound. Refusing keeps every limit; new clients wait
  // only while that many addresses are all kept limited at once.
  int Take(const std::string& key, Clock::time_point now);

  // How many buckets are kept now (full ones not yet forgotten among them).
  std::size_t Keys() const;

 private:
  // A cache line of its own each, so that threads on different shards do
  // not slow each other.
  struct alignas(64) Shard {
    struct Bucket {
      Clock::time_point full;  // when the bucket has all its tokens again
      std::multimap<Clock::time_point, const std::string*>::iterator byFull;
    };
    mutable std::mutex mutex;
    std::unordered_map<std::string, Bucket> buckets;
    // The buckets by the time they are full, the earliest first: the ones
    // that may be forgotten are at the front. Points at the map's keys,
    // which stay where they are while the map grows.
    std::multimap<Clock::time_point, const std::string*> byFull;
    std::size_t maxKeys = 0;
  };

  Shard& ShardOf(const std::string& key);
  // Forgets up to `most` of the shard's buckets that are full at `now`.
  static void ForgetFull(Shard& shard, Clock::time_point now, int most);

  Clock::duration interval_;   // the time one token takes to come back
  Clock::duration tolerance_;  // (capacity - 1) intervals: how far ahead a bucket may run
  std::uint64_t salt_;         // so that no one can pick addresses that all fall in one shard
  std::vector<std::unique_ptr<Shard>> shards_;
};
