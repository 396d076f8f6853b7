// What the server's run queue costs a verified run beside its replay: the upload of a recipe
// (the committed 120-second bot run, 350 KB), the verifier's claim and its report, over HTTP
// to a real server on SQLite, with the replay itself left out (BM_ReplayTournamentRun times
// that). Then how many verifier processes keep up with 10 000 runs an hour, and what a watcher's
// read of a verified run's recipe costs the server, from its store and from its memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "hoserush/server/server.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "replay/replay_run.hpp"
#include "tournament/build_id.hpp"
#include "verify/replay_child.hpp"
#include "verify/verifier_queue.hpp"

using namespace hr;
namespace hs = hoserush::server;

namespace {

constexpr const char* kAdminKey = "operator-key-for-the-bench";

// The server keeps the operator key's hash only.
std::string HexSha256(const std::string& text) {
    std::string hex;
    for (std::uint8_t b : Sha256Digest(text)) {
        static const char* digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string ReadFixture() {
    std::ifstream in(HOSERUSH_REPLAY_FIXTURE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A server on a fresh SQLite file, its operator key set, and a player's ticket.
struct Bench {
    std::filesystem::path dir;
    std::unique_ptr<hs::Server> server;
    std::string ticket;

    Bench() {
        dir = std::filesystem::temp_directory_path() /
              ("hoserush-queue-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        hs::Settings s;
        s.db_path = (dir / "runs.db").string();
        s.listen = "127.0.0.1:0";
        s.admin_key_sha256 = HexSha256(kAdminKey);
        s.limits.calls_per_player = {};
        s.limits.operator_calls_per_address = {};
        s.limits.recipe_reads_per_player = {};
        s.log = [](const std::string&) {};
        server = std::make_unique<hs::Server>(s);
        server->Start();
        hs::HttpRequest login{"POST",
                              "/v1/login/custom-id",
                              {},
                              R"({"custom_id":"bench","create_account":true})",
                              ""};
        ticket = nlohmann::json::parse(server->Handle(login).body)["session_ticket"];
    }
    ~Bench() {
        server->Stop();
        std::filesystem::remove_all(dir);
    }
    // Started and uploaded through HTTP's own path (Handle): the run's id.
    std::string Upload(const nlohmann::json& recipe, std::int64_t& seed) {
        hs::HttpRequest start{
            "POST", "/v1/tournament-runs", {{"Authorization", "Bearer " + ticket}}, "", ""};
        auto run = nlohmann::json::parse(server->Handle(start).body);
        seed = run["seed"];
        nlohmann::json body{{"score", 950}, {"recipe", recipe}};
        body["recipe"]["seed"] = seed;
        hs::HttpRequest up{"POST",
                           "/v1/tournament-runs/" + run["run_id"].get<std::string>() + "/upload",
                           {{"Authorization", "Bearer " + ticket}},
                           body.dump(),
                           ""};
        if (server->Handle(up).status != 202) throw std::runtime_error("an upload failed");
        return run["run_id"];
    }
    // A verifier's queue on this server for runs of `build`.
    verify::QueueOptions QueueFor(const std::string& build) const {
        verify::QueueOptions options;
        options.server = server->BaseUrl();
        options.adminKey = kAdminKey;
        options.build = build;
        options.verifier = verify::DefaultVerifierName();
        return options;
    }
};

// The upload of one recipe of 350 KB over HTTP: parsing, checks and the write.
void BM_UploadRecipe(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Bench bench;
    const nlohmann::json recipe = nlohmann::json::parse(ReadFixture());
    std::int64_t seed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bench.Upload(recipe, seed));
    state.counters["recipe_KB"] = double(recipe.dump().size()) / 1024;
}
BENCHMARK(BM_UploadRecipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// A verifier's claim and report of one run over HTTP (libcurl, as hoserush-verify sends them),
// the replay left out: what the queue adds to each run's replay.
void BM_ClaimAndReport(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Bench bench;
    const nlohmann::json recipe = nlohmann::json::parse(ReadFixture());
    const std::int64_t runs = 400;
    std::int64_t seed = 0;
    for (std::int64_t i = 0; i < runs; ++i) bench.Upload(recipe, seed);
    verify::VerifierQueue queue(bench.QueueFor(recipe["build"]), [](const nlohmann::json&) {
        return verify::Verdict{950, ""};
    });
    std::int64_t done = 0;
    for (auto _ : state) {
        auto run = queue.VerifyOne();
        if (!run || run->status != "verified") {
            state.SkipWithError("a claim found no run or was not verified");
            break;
        }
        ++done;
    }
    state.SetItemsProcessed(done);
}
BENCHMARK(BM_ClaimAndReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(400);

// A whole verified run as one verifier process does it: claim, the real replay in a child process
// of hoserush-verify under the default limits, report. Its time per run says how many verifier
// processes (one per core) keep up with 10 000 runs an hour.
void BM_VerifiedRun(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Bench bench;
    nlohmann::json recipe = nlohmann::json::parse(ReadFixture());
    recipe["build"] = SimulationBuildId();  // a verifier takes only its own build's runs
    for (int i = 0; i < 20; ++i) {
        std::int64_t seed = 0;
        bench.Upload(recipe, seed);
    }
    verify::VerifierQueue queue(
        bench.QueueFor(SimulationBuildId()), [](const nlohmann::json& data) {
            return verify::ReplayInChild(HOSERUSH_VERIFY_EXE, data.dump(), {});
        });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto run = queue.VerifyOne();
        // With the server's seed the replay makes its own score: verified or kept for review,
        // either way played to its end.
        if (!run || (run->status != "verified" && run->status != "review")) {
            state.SkipWithError(("a run ended " + (run ? run->status : "unclaimed")).c_str());
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs a second (10 000 an hour) times one verifier's seconds per run.
    state.counters["verifiers_for_10000_runs_an_hour"] =
        10000.0 / 3600.0 * seconds /
        double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_VerifiedRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A watcher's read of a verified run's recipe (350 KB) through the server's handler: each read
// of another run (0: from the store, as the first read of each run on an instance) or of the
// same run again (1: the recipe kept in memory).
void BM_WatchRecipe(benchmark::State& state) {
    Log::SetConsoleEnabled(false);
    Bench bench;
    const nlohmann::json recipe = nlohmann::json::parse(ReadFixture());
    const int runs = 200;
    std::vector<std::string> ids;
    std::int64_t seed = 0;
    for (int i = 0; i < runs; ++i) ids.push_back(bench.Upload(recipe, seed));
    verify::VerifierQueue queue(bench.QueueFor(recipe["build"]), [](const nlohmann::json&) {
        return verify::Verdict{950, ""};
    });
    for (int i = 0; i < runs; ++i) queue.VerifyOne();
    const bool same = state.range(0) == 1;
    std::size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& id = ids[same ? 0 : next++ % ids.size()];
        hs::HttpRequest read{"GET",
                             "/v1/tournament-runs/" + id + "/recipe",
                             {{"Authorization", "Bearer " + bench.ticket}},
                             "",
                             ""};
        hs::HttpResponse answer = bench.server->Handle(read);
        if (answer.status != 200) {
            state.SkipWithError(("a read was answered " + std::to_string(answer.status)).c_str());
            break;
        }
        bytes = answer.body.size();
    }
    state.counters["answer_KB"] = double(bytes) / 1024;
}
// Each of the 200 runs once for the store's reads, so that none comes from memory.
BENCHMARK(BM_WatchRecipe)->Arg(0)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatchRecipe)->Arg(1)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
