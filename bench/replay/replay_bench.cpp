// Replays of a bot's 120-second tournament run on one core: the replays a second and the
// ratio to real time (the seconds the player spent on the run, start window included, over
// the seconds the replay took). One replay at a time per process, so one core is the unit;
// a machine verifies with one process per core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/log.hpp"
#include "replay/replay_run.hpp"

using namespace hr;

namespace {

RunRecipe LoadFixture() {
    std::ifstream in(HOSERUSH_REPLAY_FIXTURE, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}}, error;
    auto recipe = ParseRecipe(text, error);
    if (!recipe) throw std::runtime_error(error);
    return *recipe;
}

void BM_ReplayTournamentRun(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    const RunRecipe recipe = LoadFixture();
    ReplayOptions options;
    options.assetsDir = HOSERUSH_BENCH_ASSETS;
    options.sameBuildOnly = false;
    const double runSeconds = double(recipe.frames) * recipe.frameTime;
    for (auto _ : state) {
        ReplayResult r = ReplayRun(recipe, options);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(r.score);
    }
    state.counters["replays_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(runSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["run_s"] = runSeconds;
}
BENCHMARK(BM_ReplayTournamentRun)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
