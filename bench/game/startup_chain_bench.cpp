// The start-up chain of a known player, from the game scene's first frame to the sats balance in
// the header (login, account, inventory, createUser, the day check, the top list, then both
// balances), over loopback HTTP and in process. Frames run back to back, as in a headless run;
// the figure is the wall time, and `frames` how many frames the chain took. Run:
// build/bin/bench_startup_chain
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/in_process_transport.hpp"
#include "backend/backend_client.hpp"
#include "hoserush/server/server.hpp"
#include "platform/curl_transport.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "scenes/game_setup.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

enum class Route { Http, InProcess };

// One chain, on an engine of its own over the shared server. Returns the frames it took, or -1.
int RunChain(hoserush::server::Server& server, Route route, const fs::path& data, double& seconds) {
    EngineOptions o;
    o.assetsDir = HOSERUSH_BENCH_ASSETS;
    o.dataDir = data;
    Engine engine(o);
    SetUpGame(engine);
    std::unique_ptr<Transport> transport;
    if (route == Route::Http)
        transport = std::make_unique<CurlTransport>();
    else
        transport = std::make_unique<InProcessTransport>(
            server, server.BaseUrl(), [&engine] { return engine.time().frameCount; }, 2);
    BackendClient::Install(engine, HttpClient::Install(engine, std::move(transport)),
                           server.BaseUrl());
    bool shown = false;
    Subscription notes =
        engine.notable().Subscribe([&](const std::string& kind, const std::string& detail) {
            if (kind == "balance" && detail.rfind("BTC ", 0) == 0) shown = true;
        });
    if (!engine.LoadSceneNow(1)) return -1;
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    while (!shown && frames < 100000) {
        engine.Step(1.0 / 60);
        ++frames;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return shown ? frames : -1;
}

void BM_StartUpChain(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    const Route route = state.range(0) == 0 ? Route::Http : Route::InProcess;
    const fs::path dir =
        fs::temp_directory_path() / ("hr_bench_chain_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    hoserush::server::Settings settings;
    settings.listen = "127.0.0.1:0";
    settings.db_path = (dir / "backend.sqlite").string();
    settings.log = [](const std::string&) {};
    // One player starting over and over: the flood limits would count it as a flood.
    settings.limits.calls_per_player = {};
    settings.limits.logins_per_address = {};
    hoserush::server::Server server(std::move(settings));
    server.Start();
    double seconds = 0;
    // The first start makes the account; the ones measured are a known player's.
    if (RunChain(server, route, dir / "player", seconds) < 0) {
        state.SkipWithError("the chain never showed the balance");
        return;
    }
    int frames = 0;
    for (auto _ : state) {
        frames = RunChain(server, route, dir / "player", seconds);
        if (frames < 0) {
            state.SkipWithError("the chain never showed the balance");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["frames"] = frames;
    state.SetLabel(route == Route::Http ? "loopback HTTP" : "in process");
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_StartUpChain)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
