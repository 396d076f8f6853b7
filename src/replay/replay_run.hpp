#pragma once
// Plays a tournament run's recipe again, headless and at full speed, with no window, sound or
// backend: the game scene loaded for the run as the game loads it, the recorded pointer events
// fed in at their frames, and the score read where the run's time is up.
// One replay at a time in a process: the game's components keep class-wide instances.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/engine.hpp"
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

// The two halves of ReplayRun for a program with a frame loop of its own (the window):
// BeginReplay takes an engine with the game's components on the recipe's screen, sets the
// recipe's level, clocks and seed and loads the run's scene (false with `error` if it cannot);
// FeedFrame queues the events of `frame` from the index `next` on and returns the next index.
bool BeginReplay(Engine& engine, const RunRecipe& recipe, std::string& error);
std::size_t FeedFrame(Input& input, const RunRecipe& recipe, std::size_t next, std::uint64_t frame);

}  // namespace hr
