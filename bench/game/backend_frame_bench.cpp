// A frame of the busiest level, burning, with no backend answer arriving and with 20 balance
// answers arriving in it, over loopback HTTP and in process. The two should cost about the same:
// answers are read on the main thread, but only their small JSON. Run:
// build/bin/bench_backend_frame
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/backend.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "backend/backend_client.hpp"
#include "backend/response_records.hpp"
#include "firefighting/building.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/preferences.hpp"

using namespace hr;

namespace {

struct Bench {
    std::filesystem::path dir;
    Backend backend;
    std::unique_ptr<Session> session;
    Object owner;
    BackendRoute route;
    float last = 0;

    explicit Bench(BackendRoute route) : route(route) {
        Log::SetConsoleEnabled(false);
        dir = std::filesystem::temp_directory_path() /
              ("hr_bench_backend_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::string error;
        if (!backend.StartEmbedded(dir / "backend", error)) throw std::runtime_error(error);
        SessionOptions o;
        o.assetsDir = HOSERUSH_BENCH_ASSETS;
        o.dataDir = dir;
        o.level = 4;
        session = std::make_unique<Session>(o);
        BackendConnection how;
        how.route = route;
        how.answerDelayFrames = 1;
        backend.Connect(engine(), how);
        EnterLevel();
        Login();
    }
    ~Bench() {
        session.reset();
        std::filesystem::remove_all(dir);
    }
    Engine& engine() { return session->engine(); }
    Transport& transport() { return HttpClient::Of(engine())->transport(); }

    void EnterLevel() {
        IdleDriver idle;
        while (!idle.done() && engine().time().frameCount < 1000) {
            idle.BeforeFrame(engine());
            engine().Step(1.0 / 60);
        }
        for (Building* b : engine().FindObjectsOfType<Building>()) b->SetFire();
    }
    void Login() {
        BackendClient& client = *BackendClient::Of(engine());
        client.LoginWithCustomId(owner, {"bench-device", true, {true}}, nullptr, nullptr);
        while (!client.loggedIn()) Frame();
    }
    void Frame() {
        engine().Step(1.0 / 60);
        // Keep it burning: the bench measures a level on fire, not one that was lost.
        if (engine().time().frameCount % 600 == 0)
            for (Building* b : engine().FindObjectsOfType<Building>())
                if (!b->IsFired()) b->SetFire();
    }
    // Sends `n` balance reads whose answers are stored as the game's balance handler does, and
    // waits (outside the frame) until every answer is in.
    void SendAndWait(int n) {
        BackendClient& client = *BackendClient::Of(engine());
        for (int i = 0; i < n; ++i)
            client.ExecuteFunction(
                owner, {"GetBalance", {{"symbol", i % 2 ? "BTC" : "ZLR"}}, false},
                [this](const FunctionResult& r) {
                    ResponseGetZelnar balance;
                    if (ReadResult(r, balance)) last = balance.data;
                },
                nullptr);
        // Both variants rest the same time between frames, as a window run does between
        // pictures, so that neither frame starts on warmer caches than the other.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // In process, answers come with the next frame; over HTTP, once the server has sent them.
        if (route == BackendRoute::InProcess) return;
        while (transport().Waiting() < std::size_t(n))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
};

void FrameWithAnswers(benchmark::State& state, BackendRoute route, int answers) {
    Bench b(route);
    for (auto _ : state) {
        state.PauseTiming();
        b.SendAndWait(answers);
        state.ResumeTiming();
        b.Frame();
    }
    state.counters["answers_per_frame"] = answers;
}

void BM_FrameHttp_NoAnswers(benchmark::State& s) {
    FrameWithAnswers(s, BackendRoute::Http, 0);
}
void BM_FrameHttp_20Answers(benchmark::State& s) {
    FrameWithAnswers(s, BackendRoute::Http, 20);
}
void BM_FrameInProcess_NoAnswers(benchmark::State& s) {
    FrameWithAnswers(s, BackendRoute::InProcess, 0);
}
void BM_FrameInProcess_20Answers(benchmark::State& s) {
    FrameWithAnswers(s, BackendRoute::InProcess, 20);
}
BENCHMARK(BM_FrameHttp_NoAnswers)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_FrameHttp_20Answers)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_FrameInProcess_NoAnswers)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_FrameInProcess_20Answers)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
