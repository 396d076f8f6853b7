#pragma once
// What a tournament run needs to be played again: the seed it was given, the level it started
// on, the engine's clocks at its start, the frame time, every pointer event with the frame it
// reached the game in, the number of frames until the time was up, and the build that played it.
// Read from JSON with bounds, so a recipe from outside cannot make a replay run for ever or eat
// the memory of the machine that checks it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/input.hpp"
#include "platform/math.hpp"

namespace hr {

struct RecipeLimits {
    static constexpr std::size_t kMaxBytes = 8u << 20;
    // An hour of frames at 60 a second: the 120 s run plus any time the player held it still.
    static constexpr std::uint64_t kMaxFrames = 216000;
    // A fast mouse and ten fingers each moving in one frame, with room to spare.
    static constexpr std::size_t kMaxEventsPerFrame = 128;
    static constexpr std::size_t kMaxEvents = 500000;
    // The window gives a driver's pointers from 0 and a player's beside them from 10.
    static constexpr int kMaxPointer = 63;
    static constexpr int kMaxLevel = 63;
    static constexpr double kMinFrameTime = 0.001, kMaxFrameTime = 1.0;
};

// The engine's clocks when the run's scene was loaded: the fixed steps fall on the same frames
// in the replay only when they start from the same remainder.
struct RecipeClock {
    double time = 0, realTime = 0, fixedTime = 0, fixedAccumulator = 0;
    float timeScale = 1;
    bool operator==(const RecipeClock&) const = default;
};

struct RecipePointer {
    std::uint64_t frame = 1;  // the run's frames count from 1
    PointerKind kind = PointerKind::Down;
    int pointer = 0;
    Vec2 position;  // the game's screen pixels from the lower left corner
    bool operator==(const RecipePointer& o) const {
        return frame == o.frame && kind == o.kind && pointer == o.pointer &&
               position.x == o.position.x && position.y == o.position.y;
    }
};

struct RunRecipe {
    std::string build;
    std::uint64_t seed = 0;
    int level = 0;
    int screenWidth = 540, screenHeight = 960;
    double frameTime = 1.0 / 60;
    RecipeClock clock;
    std::uint64_t frames = 0;
    std::vector<RecipePointer> events;
    bool operator==(const RunRecipe&) const = default;
};

// "hoserush-<major>.<minor>.<patch>-<16 lower-case hex digits>".
bool IsBuildIdFormat(std::string_view build);

// Empty when the recipe holds, else what is wrong with it (the field and the bound).
std::string CheckRecipe(const RunRecipe& recipe);

nlohmann::json RecipeToJson(const RunRecipe& recipe);
std::string RecipeText(const RunRecipe& recipe);
// The recipe in `text`, or nothing with `error` saying where it is wrong.
std::optional<RunRecipe> ParseRecipe(std::string_view text, std::string& error);
std::optional<RunRecipe> RecipeFromJson(const nlohmann::json& data, std::string& error);

}  // namespace hr
