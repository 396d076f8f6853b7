// hoserush-verify: plays tournament runs again. With --recipe it plays one file and prints the
// score it makes, as {"score":N,"frames":M,"build":"..."}; a recipe it cannot play is one line on
// stderr and exit status 1. With --server it takes the runs of its build from the server's queue,
// one after another, and reports what each replay made. A usage error is status 2.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <csignal>

#include "hoserush/server/service_notice.hpp"
#include "platform/log.hpp"
#include "replay/replay_run.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/build_id.hpp"
#include "verify/verifier_queue.hpp"

using namespace hr;

namespace {

constexpr const char* kUsage =
    "usage: hoserush-verify --recipe FILE [--any-build]\n"
    "       hoserush-verify --server URL [--key-file FILE] [--name NAME] [--until-empty]\n"
    "       hoserush-verify --build\n"
    "Plays a tournament run's recipe again headless and prints {\"score\":N,\"frames\":M,"
    "\"build\":\"...\"}.\n"
    "  --any-build  play a recipe of another build too (its score may differ)\n"
    "  --server     take this build's runs from the server's queue and report each replay; the\n"
    "               operator's key comes from --key-file (its first line) or\n"
    "               HOSERUSH_VERIFIER_KEY, never from the command line\n"
    "  --name       this verifier's name in its claims and on the server's /metrics: 1 to 64\n"
    "               letters, digits or .-_+ (default: host-pid)\n"
    "  --until-empty  stop once the queue has no run of this build (else wait for more)\n"
    "  --build      print this program's build id\n";

int Fail(const std::string& why) {
    std::fprintf(stderr, "hoserush-verify: %s\n", why.c_str());
    return 1;
}

bool ReadBounded(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // One byte past the bound is enough to refuse the file without reading all of it.
    text.resize(RecipeLimits::kMaxBytes + 1);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return true;
}

volatile std::sig_atomic_t stopping = 0;

void StopSoon(int) {
    stopping = 1;
}

// The operator's key: the first line of the file, or the environment.
std::string ReadKey(const std::string& file) {
    if (file.empty()) {
        const char* env = std::getenv("HOSERUSH_VERIFIER_KEY");
        return env ? env : "";
    }
    std::ifstream in(file);
    std::string key;
    std::getline(in, key);
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
    return key;
}

// Takes the runs of this build from the server one after another.
int ServeQueue(const std::string& server, const std::string& keyFile, const std::string& name,
               bool untilEmpty, const ReplayOptions& options) {
    verify::QueueOptions queue;
    queue.server = server;
    while (!queue.server.empty() && queue.server.back() == '/') queue.server.pop_back();
    queue.adminKey = ReadKey(keyFile);
    if (queue.adminKey.empty())
        return Fail("no operator key (--key-file or HOSERUSH_VERIFIER_KEY)");
    queue.build = SimulationBuildId();
    queue.verifier = name.empty() ? verify::DefaultVerifierName() : name;
    verify::VerifierQueue verifier(queue, [&options](const nlohmann::json& data) {
        verify::Verdict verdict;
        std::string error;
        std::optional<RunRecipe> recipe = RecipeFromJson(data, error);
        if (!recipe) {
            verdict.refusal = error;
            return verdict;
        }
        ReplayResult result = ReplayRun(*recipe, options);
        if (result.ok)
            verdict.score = result.score;
        else
            verdict.refusal = result.error;
        return verdict;
    });
    std::signal(SIGTERM, StopSoon);
    std::signal(SIGINT, StopSoon);
    std::fprintf(stderr, "hoserush-verify: %s verifies runs of %s from %s\n",
                 queue.verifier.c_str(), queue.build.c_str(), queue.server.c_str());
    if (auto failed = hoserush::server::NotifyServiceManager("READY=1"))
        std::fprintf(stderr, "hoserush-verify: %s\n", failed->c_str());
    verifier.Run([] { return stopping != 0; }, untilEmpty);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string recipePath, server, keyFile, name;
    bool anyBuild = false, untilEmpty = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--recipe" && i + 1 < argc) {
            recipePath = argv[++i];
        } else if (arg == "--any-build") {
            anyBuild = true;
        } else if (arg == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (arg == "--key-file" && i + 1 < argc) {
            keyFile = argv[++i];
        } else if (arg == "--name" && i + 1 < argc) {
            name = argv[++i];
            if (!verify::ValidVerifierName(name)) {
                std::fprintf(stderr,
                             "hoserush-verify: --name must be 1 to 64 letters, digits or "
                             ".-_+\n");
                return 2;
            }
        } else if (arg == "--until-empty") {
            untilEmpty = true;
        } else if (arg == "--build") {
            std::printf("%s\n", SimulationBuildId());
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "hoserush-verify: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (recipePath.empty() == server.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Log::SetConsoleEnabled(false);  // the game's own lines; the answer is the JSON
    if (!server.empty()) {
        ReplayOptions options;
        options.assetsDir = FindAssetsDir(argv[0]);
        return ServeQueue(server, keyFile, name, untilEmpty, options);
    }

    std::string text, error;
    if (!ReadBounded(recipePath, text, error)) return Fail(error);
    std::optional<RunRecipe> recipe = ParseRecipe(text, error);
    if (!recipe) return Fail(recipePath + ": " + error);

    ReplayOptions options;
    options.assetsDir = FindAssetsDir(argv[0]);
    options.sameBuildOnly = !anyBuild;
    ReplayResult result = ReplayRun(*recipe, options);
    if (!result.ok) return Fail(recipePath + ": " + result.error);
    std::cout << nlohmann::json{{"score", result.score},
                                {"frames", result.frames},
                                {"build", result.build}}
                     .dump()
              << "\n";
    return 0;
}
