// Figures for the game's frame. Run: build/bin/bench_game
// (one core: taskset -c 0 build/bin/bench_game).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/bot.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "firefighting/building.hpp"
#include "firefighting/pump.hpp"
#include "platform/navigation.hpp"
#include "platform/platform.hpp"

using namespace hr;

namespace {

SessionOptions Options(std::optional<int> level, uint64_t seed = 1) {
    SessionOptions o;
    o.seed = seed;
    o.assetsDir = HOSERUSH_BENCH_ASSETS;
    o.dataDir = std::filesystem::temp_directory_path() / ("hr_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(o.dataDir);
    o.level = level;
    return o;
}

// Plays into the level the way a player would: play control, start window.
void EnterLevel(Session& s) {
    IdleDriver idle;
    while (!idle.done() && s.engine().time().frameCount < 1000) {
        idle.BeforeFrame(s.engine());
        s.engine().Step(1.0 / 60);
    }
    s.engine().Step(1.0 / 60);
}

void LightEverything(Engine& e) {
    for (Building* b : e.FindObjectsOfType<Building>()) b->SetFire();
}

// One frame of the busiest level with every building burning and nobody fighting it.
void BM_FrameAllBuildingsBurning(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Session s(Options(4));
    EnterLevel(s);
    Engine& e = s.engine();
    LightEverything(e);
    for (auto _ : state) {
        e.Step(1.0 / 60);
        // Keep it burning: the bench measures a level on fire, not one that was lost.
        if (e.time().frameCount % 600 == 0) {
            state.PauseTiming();
            for (Building* b : e.FindObjectsOfType<Building>())
                if (!b->IsFired()) b->SetFire();
            state.ResumeTiming();
        }
    }
    state.counters["buildings"] = double(e.FindObjectsOfType<Building>().size());
}
BENCHMARK(BM_FrameAllBuildingsBurning)->Unit(benchmark::kMicrosecond);

// One frame of the busiest level with the water running into a fire, units walking.
void BM_FrameBusiestLevelWithWater(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Session s(Options(4));
    Engine& e = s.engine();
    BotDriver bot;
    for (int i = 0; i < 60 * 6; ++i) {  // into the level, water on and aimed
        bot.BeforeFrame(e);
        e.Step(1.0 / 60);
    }
    LightEverything(e);
    size_t particles = 0, samples = 0;
    for (auto _ : state) {
        bot.BeforeFrame(e);
        e.Step(1.0 / 60);
        state.PauseTiming();
        for (ParticleSystem* p : e.FindObjectsOfType<ParticleSystem>())
            particles += p->particleCount();
        ++samples;
        if (e.time().frameCount % 300 == 0) LightEverything(e);
        state.ResumeTiming();
    }
    state.counters["particles"] = samples ? double(particles) / double(samples) : 0;
    state.counters["agents"] = double(e.FindObjectsOfType<NavMeshAgent>().size());
}
BENCHMARK(BM_FrameBusiestLevelWithWater)->Unit(benchmark::kMicrosecond);

// Whole 120-second headless runs, idle and with the bot, are headless_run_bench's: it runs the
// game program as a player starts it, embedded backend and all. In here, without a backend, a
// panel stays over the start window, which holds game time still, and neither run gets past it.

}  // namespace

BENCHMARK_MAIN();
