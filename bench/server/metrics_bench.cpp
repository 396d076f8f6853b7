// What counting costs a request: the hook from 1 to 16 threads on one route group (the worst
// case: every thread on the same counters), and writing the page a scrape reads.
#include <benchmark/benchmark.h>

#include <chrono>

#include "metrics.hpp"

namespace {

using hoserush::server::Metrics;
using hoserush::server::RouteGroup;

Metrics& Shared() {
    static Metrics metrics;
    return metrics;
}

void BM_ObserveRequest(benchmark::State& state) {
    Metrics& metrics = Shared();
    const auto took = std::chrono::microseconds(300 + state.thread_index());
    for (auto _ : state) metrics.ObserveRequest(RouteGroup::Functions, 200, took);
}
BENCHMARK(BM_ObserveRequest)->ThreadRange(1, 16)->UseRealTime();

void BM_RouteGroupOf(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(hoserush::server::RouteGroupOf("/v1/functions/GetBalance"));
}
BENCHMARK(BM_RouteGroupOf);

void BM_MetricsPage(benchmark::State& state) {
    Metrics metrics;
    // Every group and status seen, so the page is as long as it gets.
    for (int g = 0; g < static_cast<int>(hoserush::server::kRouteGroups); ++g)
        for (int status : Metrics::kStatuses)
            metrics.ObserveRequest(static_cast<RouteGroup>(g), status,
                                   std::chrono::milliseconds(g));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string page = metrics.Render(42);
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsPage)->Unit(benchmark::kMicrosecond);

}  // namespace
