// hoserush-verify: plays tournament runs again. With --recipe it plays one file (- for standard
// input) and prints the score it makes, as {"score":N,"frames":M,"build":"..."}; a recipe it
// cannot play is one line on stderr and exit status 1, one that exhausts its memory status 3.
// With --server it takes the runs of its build from the server's queue, one after another, plays
// each in a child process of its own with limits (itself with --recipe -), and reports what each
// replay made. A usage error is status 2.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <csignal>

#include "hoserush/service_notice.hpp"
#include "platform/log.hpp"
#include "replay/play_recipe_file.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/build_id.hpp"
#include "verify/replay_child.hpp"
#include "verify/verifier_queue.hpp"

using namespace hr;

namespace {

constexpr const char* kUsage =
    "usage: hoserush-verify --recipe FILE|- [--any-build] [--state-hashes FILE]\n"
    "       hoserush-verify --server URL [--key-file FILE] [--name NAME] [--until-empty]\n"
    "                       [--replay-memory-mb MIB] [--replay-seconds S]\n"
    "       hoserush-verify --build\n"
    "Plays a tournament run's recipe again headless and prints {\"score\":N,\"frames\":M,"
    "\"build\":\"...\"}.\n"
    "  --any-build  play a recipe of another build too (its score may differ)\n"
    "  --state-hashes  write each frame's hash of the whole simulation to FILE, a line\n"
    "               \"frame hash\" a frame (two builds that play alike write the same)\n"
    "  --server     take this build's runs from the server's queue and report each replay; the\n"
    "               operator's key comes from --key-file (its first line) or\n"
    "               HOSERUSH_VERIFIER_KEY, never from the command line\n"
    "  --name       this verifier's name in its claims and on the server's /metrics: 1 to 64\n"
    "               letters, digits or .-_+ (default: host-pid)\n"
    "  --replay-memory-mb  each replay's address space in MiB (default 1024; 0: none)\n"
    "  --replay-seconds    each replay's wall-clock time (default 45; CPU time a second more);\n"
    "               a replay past a limit is reported refused, with the reason\n"
    "  --until-empty  stop once the queue has no run of this build (else wait for more)\n"
    "  --build      print this program's build id\n";

int Fail(const std::string& why) {
    std::fprintf(stderr, "hoserush-verify: %s\n", why.c_str());
    return 1;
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
               bool untilEmpty, const verify::ReplayLimits& limits) {
    verify::QueueOptions queue;
    queue.server = server;
    while (!queue.server.empty() && queue.server.back() == '/') queue.server.pop_back();
    queue.adminKey = ReadKey(keyFile);
    if (queue.adminKey.empty())
        return Fail("no operator key (--key-file or HOSERUSH_VERIFIER_KEY)");
    queue.build = SimulationBuildId();
    queue.verifier = name.empty() ? verify::DefaultVerifierName() : name;
    // Each replay in a child of its own: a recipe that crashes or exhausts it is a verdict, and
    // the verifier goes on to the next run.
    const std::string self = verify::OwnExecutable();
    if (self.empty()) return Fail("cannot find this program's own file to replay with");
    verify::VerifierQueue verifier(queue, [&self, &limits](const nlohmann::json& recipe) {
        return verify::ReplayInChild(self, recipe.dump(), limits);
    });
    std::signal(SIGTERM, StopSoon);
    std::signal(SIGINT, StopSoon);
    std::signal(SIGPIPE, SIG_IGN);  // a replay that stops reading its recipe answers all the same
    std::fprintf(stderr, "hoserush-verify: %s verifies runs of %s from %s\n",
                 queue.verifier.c_str(), queue.build.c_str(), queue.server.c_str());
    if (auto failed = hoserush::server::NotifyServiceManager("READY=1"))
        std::fprintf(stderr, "hoserush-verify: %s\n", failed->c_str());
    verifier.Run([] { return stopping != 0; }, untilEmpty);
    return 0;
}

// A replay that runs out of memory ends here, wherever the allocation failed (in a destructor it
// cannot be caught), with the status that says so; any other fault aborts as it would.
[[noreturn]] void EndOutOfMemory() {
    if (std::exception_ptr fault = std::current_exception()) {
        try {
            std::rethrow_exception(fault);
        } catch (const std::bad_alloc&) {
            std::fputs("hoserush-verify: the replay ran out of memory\n", stderr);
            std::_Exit(verify::kOutOfMemoryStatus);
        } catch (...) {
        }
    }
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    std::string recipePath, server, keyFile, name, stateHashes;
    bool anyBuild = false, untilEmpty = false;
    verify::ReplayLimits limits;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--recipe" && i + 1 < argc) {
            recipePath = argv[++i];
        } else if (arg == "--any-build") {
            anyBuild = true;
        } else if (arg == "--state-hashes" && i + 1 < argc) {
            stateHashes = argv[++i];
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
        } else if (arg == "--replay-memory-mb" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long mib = std::strtoull(argv[++i], &end, 10);
            if (*end || end == argv[i] || mib > (1ull << 24)) {
                std::fputs("hoserush-verify: --replay-memory-mb must be 0 to 16777216\n", stderr);
                return 2;
            }
            limits.memoryMiB = std::size_t(mib);
        } else if (arg == "--replay-seconds" && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            if (*end || end == argv[i] || !(seconds >= 0.001 && seconds <= 86400)) {
                std::fputs("hoserush-verify: --replay-seconds must be 0.001 to 86400\n", stderr);
                return 2;
            }
            limits.time = std::chrono::milliseconds(std::llround(seconds * 1000));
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
    if (!server.empty()) return ServeQueue(server, keyFile, name, untilEmpty, limits);

    std::set_terminate(EndOutOfMemory);
    PlayRecipeFileOptions play;
    play.program = "hoserush-verify";
    play.recipePath = recipePath;
    play.anyBuild = anyBuild;
    play.assetsDir = FindAssetsDir(argv[0]);
    play.stateHashesPath = stateHashes;
    return PlayRecipeFile(play);
}
