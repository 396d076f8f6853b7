// The nesting bound's cost: a real recipe (the committed bot run) read by the library alone and
// with the bound, and how fast a body nested past it is refused (the 1 MiB upload a server takes,
// all brackets), which the library alone would parse in full and leave to break a walk.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "hoserush/json_bounds.hpp"

namespace {

std::string Fixture() {
    std::ifstream in(HOSERUSH_REPLAY_FIXTURE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(std::int64_t(state.iterations() * size));
}

void BM_RecipePlain(benchmark::State& state) {
    const std::string text = Fixture();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    Bytes(state, text.size());
}
BENCHMARK(BM_RecipePlain)->Unit(benchmark::kMicrosecond);

void BM_RecipeBounded(benchmark::State& state) {
    const std::string text = Fixture();
    std::string reason;
    for (auto _ : state) benchmark::DoNotOptimize(hoserush::ReadBoundedJson(text, reason));
    Bytes(state, text.size());
}
BENCHMARK(BM_RecipeBounded)->Unit(benchmark::kMicrosecond);

void BM_DeepUploadRefused(benchmark::State& state) {
    const std::size_t levels = 512 * 1024;
    const std::string text = std::string(levels, '[') + std::string(levels, ']');
    std::string reason;
    // The scan stops at the first level too many: the rest of the megabyte is never looked at.
    for (auto _ : state) benchmark::DoNotOptimize(hoserush::ReadBoundedJson(text, reason));
}
BENCHMARK(BM_DeepUploadRefused)->Unit(benchmark::kMicrosecond);

void BM_DeepUploadParsedPlain(benchmark::State& state) {
    const std::size_t levels = 512 * 1024;
    const std::string text = std::string(levels, '[') + std::string(levels, ']');
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    Bytes(state, text.size());
}
BENCHMARK(BM_DeepUploadParsedPlain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
