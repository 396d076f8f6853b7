// Building the leaderboard list: one answer of 50 rows (the player at 100th place, so the
// separator and the player's own row come too) into the rows of the shipped game scene, with a
// frame after each build, left out of the timing, so the replaced rows are destroyed as in play.
// The target is under 2 ms a rebuild. Run: build/bin/bench_leaderboard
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

void BuildFiftyRows(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    auto data =
        std::filesystem::temp_directory_path() / ("hr_bench_board_" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    EngineOptions o;
    o.assetsDir = HOSERUSH_BENCH_ASSETS;
    o.dataDir = data;
    Engine engine(o);
    SetUpGame(engine);
    if (!engine.LoadSceneNow(1)) {
        state.SkipWithError("the game scene did not load");
        return;
    }
    LeaderboardManager* board = LeaderboardManager::instance.Get();
    if (!board || !board->leaderboardContainer || !board->leaderboardScoreUI) {
        state.SkipWithError("the game scene has no wired leaderboard");
        return;
    }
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
    std::filesystem::remove_all(data);
}
BENCHMARK(BuildFiftyRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
