#pragma once
// Plays a tournament run's recipe again, headless and at full speed, with no window, sound or
// backend: the game scene loaded for the run as the game loads it, the recorded pointer events
// fed in at their frames, and the score read where the run's time is up.
// One replay at a time in a process: the game's components keep class-wide instances.
#include <cstdint>
#include <filesystem>
#include <string>

#include "tournament/run_recipe.hpp"

namespace hr {

struct ReplayOptions {
    std::filesystem::path assetsDir;  // empty: FindAssetsDir's answer
    // Refuse a recipe of another build (a verifier plays only its own build's recipes).
    bool sameBuildOnly = true;
};

struct ReplayResult {
    bool ok = false;
    std::string error;  // why there is no score, when not ok
    std::int32_t score = 0;
    std::uint64_t frames = 0;  // frames played
    std::string build;         // this program's build
};

ReplayResult ReplayRun(const RunRecipe& recipe, const ReplayOptions& options = {});

}  // namespace hr
