/*
 * Replays a run from its recipe and prints the score, frame count and build as one JSON line on
 * standard output. The recipe is read and parsed first, then played, with a state hash written
 * after each frame if a path for them is given. A failure at any step puts its reason on standard
 * error and returns 1 in place of the JSON line.
 */
#include "replay/play_recipe_file.hpp"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "replay/replay_run.hpp"
#include "replay/state_hash.hpp"
#include "tournament/run_recipe.hpp"

namespace hr {

namespace {

bool ReadBounded(const std::string& path, std::string& text, std::string& error) {
    std::ifstream file;
    if (path != "-") file.open(path, std::ios::binary);
    std::istream& in = path == "-" ? std::cin : file;
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // One byte past the bound is enough to refuse the file without reading all of it.
    text.resize(RecipeLimits::kMaxBytes + 1);
    in.read(text.data(), std::streamsize(text.size()));
    // A recipe shorter than the buffer leaves the stream in a failed state, which is expected; the
    // count read gives the true length.
    text.resize(std::size_t(in.gcount()));
    return true;
}

}  // namespace

int PlayRecipeFile(const PlayRecipeFileOptions& options) {
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), why.c_str());
        return 1;
    };
    std::string text, error;
    if (!ReadBounded(options.recipePath, text, error)) return fail(error);
    // Standard input is the verifier's own child: its refusal is the reason alone.
    const std::string where = options.recipePath == "-" ? "" : options.recipePath + ": ";
    std::optional<RunRecipe> recipe = ParseRecipe(text, error);
    if (!recipe) return fail(where + error);

    ReplayOptions replay;
    replay.assetsDir = options.assetsDir;
    replay.sameBuildOnly = !options.anyBuild;
    std::FILE* hashes = nullptr;
    if (!options.stateHashesPath.empty()) {
        // Opened before the replay, so a path that can't be written fails at once.
        hashes = std::fopen(options.stateHashesPath.c_str(), "w");
        if (!hashes) return fail("cannot write " + options.stateHashesPath);
        replay.afterFrame = [hashes](Engine& engine, std::uint64_t frame) {
            // Frame 12 with hash 0xab is written as "12 00000000000000ab".
            std::fprintf(hashes, "%" PRIu64 " %016" PRIx64 "\n", frame, StateHash(engine));
        };
    }
    ReplayResult result = ReplayRun(*recipe, replay);
    // Closing flushes the last buffered lines, so a write error may show only here. It comes
    // before the result check so that the file is closed after a failed replay too.
    if (hashes && std::fclose(hashes) != 0) return fail("cannot write " + options.stateHashesPath);
    if (!result.ok) return fail(where + result.error);
    std::cout << nlohmann::json{{"score", result.score},
                                {"frames", result.frames},
                                {"build", result.build}}
                     .dump()
              << "\n";
    return 0;
}

}  // namespace hr
