// Building the leaderboard list: one answer of 50 rows (the player at 100th place, so the
// separator and the player's own row come too) into the rows of the shipped game scene, with a
// frame after each build, left out of the timing, so the replaced rows are destroyed as in play.
// The target is under 2 ms a rebuild. Also the countdown's work once a second: the four texts
// of the time left. Run: build/bin/bench_leaderboard
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "backend/backend_types.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/leaderboard_manager.hpp"

using namespace hr;

namespace {

// The shipped game scene with its tournament screen open.
struct OpenScreen {
    std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("hr_bench_board_" + std::to_string(::getpid()));
    std::unique_ptr<Engine> engine;
    LeaderboardManager* board = nullptr;

    explicit OpenScreen(benchmark::State& state) {
        Log::SetConsoleEnabled(false);
        std::filesystem::create_directories(data);
        EngineOptions o;
        o.assetsDir = HOSERUSH_BENCH_ASSETS;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        GameObject* screen = engine->LoadSceneNow(1) ? engine->Find("UI/Tournament") : nullptr;
        if (screen) screen->SetActive(true);
        board = LeaderboardManager::instance.Get();
        if (!board || !board->leaderboardContainer || !board->leaderboardScoreUI) {
            state.SkipWithError("the game scene has no wired leaderboard");
            board = nullptr;
        }
    }
    ~OpenScreen() {
        engine.reset();
        std::filesystem::remove_all(data);
    }
};

void BuildFiftyRows(benchmark::State& state) {
    OpenScreen open(state);
    LeaderboardManager* board = open.board;
    if (!board) return;
    Engine& engine = *open.engine;
    board->playerData.position = 99;
    board->playerData.displayName = "Me";
    LeaderboardResult top;
    for (int i = 0; i < 50; ++i) {
        LeaderboardEntry e;
        e.position = i;
        e.displayName = "Player " + std::to_string(i);
        e.value = 10000 - 50 * i;
        top.entries.push_back(e);
    }
    for (auto _ : state) {
        board->OnLeaderboardReceived(top);
        // The game's own frame (levels, physics) is not the list's cost.
        state.PauseTiming();
        engine.Step(1.0 / 60);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(board->leaderboardContainer->children().size());
}
BENCHMARK(BuildFiftyRows)->Unit(benchmark::kMicrosecond);

void CountdownSecond(benchmark::State& state) {
    OpenScreen open(state);
    if (!open.board) return;
    // A reset days away, so every field has its digits to write.
    auto reset = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                 std::chrono::hours(24 * 5 + 7);
    for (auto _ : state) open.board->ShowRemaining(reset);
}
BENCHMARK(CountdownSecond)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
