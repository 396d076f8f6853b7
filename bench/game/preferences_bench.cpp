// What the preference store costs a frame when a panel stores a value every frame: a value that
// changes every frame (written at most every quarter second), the same value every frame (no
// change, never written), and one whole write with its fsync, which every such frame cost before.
// The data folder is a temporary folder on the disk of /tmp. Run: build/bin/bench_preferences
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log.hpp"
#include "platform/platform.hpp"

using namespace hr;

namespace {

struct EveryFrame : Component {
    HR_COMPONENT(EveryFrame)
    bool changing = true;
    int frame = 0;
    void Update() override { engine().prefs().SetInt("TimeStartNow", changing ? ++frame : 0); }
};

struct Game {
    std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("hr_bench_prefs_" + std::to_string(::getpid()));
    std::unique_ptr<Engine> engine;
    EveryFrame* panel = nullptr;
    explicit Game(bool changing) {
        Log::SetConsoleEnabled(false);
        std::filesystem::create_directories(data);
        EngineOptions o;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        // A file of the size the game keeps: a few dozen keys.
        for (int i = 0; i < 40; ++i) engine->prefs().SetInt("Key" + std::to_string(i), i);
        engine->prefs().Save();
        panel = engine->CreateObject("Withdraw Panel")->AddComponent<EveryFrame>();
        panel->changing = changing;
    }
    ~Game() {
        engine.reset();
        std::filesystem::remove_all(data);
    }
};

void FrameStoringAChangingValue(benchmark::State& state) {
    Game game(true);
    for (auto _ : state) game.engine->Step(1.0 / 60);
}
BENCHMARK(FrameStoringAChangingValue)->Unit(benchmark::kMicrosecond);

void FrameStoringTheSameValue(benchmark::State& state) {
    Game game(false);
    for (auto _ : state) game.engine->Step(1.0 / 60);
}
BENCHMARK(FrameStoringTheSameValue)->Unit(benchmark::kMicrosecond);

void OneWholeWrite(benchmark::State& state) {
    Game game(true);
    int i = 0;
    for (auto _ : state) {
        game.engine->prefs().SetInt("TimeStartNow", ++i);
        game.engine->prefs().Save();
    }
}
BENCHMARK(OneWholeWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
