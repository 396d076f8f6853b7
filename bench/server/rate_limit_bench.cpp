// What a rate-limit check costs: one key per thread, one key shared by all, and a table kept
// full by new keys (every insert makes room).
#include <benchmark/benchmark.h>

#include <string>

#include "rate_limit.hpp"

namespace {

using hoserush::server::RateLimit;
using hoserush::server::RateLimiter;

const RateLimit kGenerous{1'000'000, std::chrono::seconds(1), 1'000'000};
const auto kStart = std::chrono::system_clock::time_point(std::chrono::hours(480000));

void BM_RateLimitOwnKey(benchmark::State& state) {
    static RateLimiter limiter;
    const std::string key = "198.51.100." + std::to_string(state.thread_index());
    auto now = kStart;
    for (auto _ : state) {
        now += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(limiter.Take(key, kGenerous, now));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RateLimitOwnKey)->Threads(1)->Threads(16)->UseRealTime();

void BM_RateLimitSharedKey(benchmark::State& state) {
    static RateLimiter limiter;
    auto now = kStart;
    for (auto _ : state) {
        now += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(limiter.Take("203.0.113.7", kGenerous, now));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RateLimitSharedKey)->Threads(16)->UseRealTime();

// A flood of fresh addresses against a full table whose buckets are all still in use.
void BM_RateLimitNewKeysFullTable(benchmark::State& state) {
    RateLimiter limiter;
    const RateLimit per_minute{10, std::chrono::minutes(1), 20};
    std::uint64_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(limiter.Take("k" + std::to_string(++n), per_minute, kStart));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RateLimitNewKeysFullTable)->MinTime(1.0);

}  // namespace
