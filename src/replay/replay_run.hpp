#pragma once
// Plays a tournament run's recipe again, headless and at full speed, with no window, sound or
// backend: the game scene loaded for the run as the game loads it, the recorded pointer events
// fed in at their frames, and the score read where the run's time is up.
// One replay at a time in a process: the game's components keep class-wide instances. Its two
// halves for a frame loop of its own (the window) are tournament/run_playback.hpp's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/engine.hpp"
#include "tournament/run_playback.hpp"
#include "tournament/run_recipe.hpp"

namespace hr {

struct ReplayOptions {
    std::filesystem::path assetsDir;  // empty: FindAssetsDir's answer
    // Refuse a recipe of another build (a verifier plays only its own build's recipes).
    bool sameBuildOnly = true;
    // Called after each frame is stepped, with its number (the first is 1).
    std::function<void(Engine&, std::uint64_t frame)> afterFrame;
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
