// hoserush-verify: plays a tournament run's recipe again and prints the score it makes, as
// {"score":N,"frames":M,"build":"..."}. A recipe it cannot play is one line on stderr and exit
// status 1; a usage error is status 2.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "replay/replay_run.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/build_id.hpp"

using namespace hr;

namespace {

constexpr const char* kUsage =
    "usage: hoserush-verify --recipe FILE [--any-build]\n"
    "       hoserush-verify --build\n"
    "Plays a tournament run's recipe again headless and prints {\"score\":N,\"frames\":M,"
    "\"build\":\"...\"}.\n"
    "  --any-build  play a recipe of another build too (its score may differ)\n"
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

}  // namespace

int main(int argc, char** argv) {
    std::string recipePath;
    bool anyBuild = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--recipe" && i + 1 < argc) {
            recipePath = argv[++i];
        } else if (arg == "--any-build") {
            anyBuild = true;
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
    if (recipePath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Log::SetConsoleEnabled(false);  // the game's own lines; the answer is the JSON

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
