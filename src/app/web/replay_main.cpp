// hoserush-replay.js: the browser build's simulation under node. Plays a recipe file and prints
// {"score":N,"frames":M,"build":"..."} as hoserush-verify --recipe does, or one line on stderr
// and status 1; with --state-hashes, each frame's hash of the whole simulation (compared with
// the native verifier's by tests/web). Usage errors are status 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "replay/play_recipe_file.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/build_id.hpp"

using namespace hr;

namespace {

constexpr const char* kUsage =
    "usage: node hoserush-replay.js --recipe FILE [--any-build] [--state-hashes FILE]\n"
    "       node hoserush-replay.js --build\n";

}  // namespace

int main(int argc, char** argv) {
    PlayRecipeFileOptions play;
    play.program = "hoserush-replay";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--recipe" && i + 1 < argc) {
            play.recipePath = argv[++i];
        } else if (arg == "--any-build") {
            play.anyBuild = true;
        } else if (arg == "--state-hashes" && i + 1 < argc) {
            play.stateHashesPath = argv[++i];
        } else if (arg == "--build") {
            std::printf("%s\n", SimulationBuildId());
            return 0;
        } else {
            std::fprintf(stderr, "hoserush-replay: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (play.recipePath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Log::SetConsoleEnabled(false);  // the game's own lines; the answer is the JSON
    play.assetsDir = FindAssetsDir(argv[0]);
    return PlayRecipeFile(play);
}
