// What counting requests per client address costs the server:
//
// - FullBound: the memory of the default bound's 100,000 addresses, each an
//   IPv6 /64 (the longest keys), all limited at once so none is forgotten;
//   bytes a key from the allocator's own count. Target: the whole bound
//   within 32 MiB.
// - Take/threads:N: one Take each from N threads at once (the I/O threads),
//   over 50,000 addresses of their own each, most of them limited; the
//   time of one, and takes a second in all.
//
//   build/bench_rate_limits    (make bench runs it)
//
// Figures on the development machine (15 cores, other builds beside it,
// two runs): the bound's 100,000 keys take 18.0 MiB (189 bytes a key); a
// Take 0.15-0.55 us from one thread, and 2.7-3.7 million a second in all
// from 4, no more than from one: every take locks a shard that the other
// threads lock too, and its cache line moves between them. That is still
// some twenty times the rate the HTTP side answers requests at.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/rate_limits.h"

namespace {

using Clock = RateLimits::Clock;

void FullBound(benchmark::State& state) {
  constexpr std::size_t Keys = 100000;
  constexpr double TargetBytes = 32.0 * 1024 * 1024;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < Keys * 2; ++i) {
    char address[48];
    std::snprintf(address, sizeof address, "2001:db8:%zx:%zx::1", i % 65536, i / 65536);
    keys.push_back(ClientKey(address));
  }
  double bytes = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    {
      RateLimits limits(30, 30, Keys);
      const Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
      for (const std::string& key : keys) benchmark::DoNotOptimize(limits.Take(key, now));
      kept = limits.Keys();
      bytes = static_cast<double>(mallinfo2().uordblks - before);
    }
  }
  state.counters["keys"] = static_cast<double>(kept);
  state.counters["MiB"] = bytes / (1024 * 1024);
  state.counters["bytes_a_key"] = bytes / static_cast<double>(kept);
  if (kept > Keys) state.SkipWithError("more keys kept than the bound");
  if (bytes > TargetBytes) state.SkipWithError("the bound's keys take more than 32 MiB");
}
BENCHMARK(FullBound)->Unit(benchmark::kMillisecond)->Iterations(3);

RateLimits shared(30, 30);

void Take(benchmark::State& state) {
  std::vector<std::string> keys;
  for (int k = 0; k < 50000; ++k)
    keys.push_back("10." + std::to_string(state.thread_index()) + "." + std::to_string(k / 256) + "." +
                   std::to_string(k % 256));
  const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  std::size_t i = 0;
  for (auto _ : state) {
    // The clock goes on a millisecond every thousand takes, so that
    // buckets fill again and are forgotten as they would in service.
    benchmark::DoNotOptimize(shared.Take(keys[i % keys.size()], start + std::chrono::milliseconds(i / 1000)));
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(Take)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
