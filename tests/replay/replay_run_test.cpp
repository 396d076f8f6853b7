// Replays of a bot's tournament run, recorded once by the game with its backend and committed
// with the score it made (fixtures/): every build that runs this replays it to that score, a
// changed pointer event changes it, and a recipe that cannot be played says why.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "replay/replay_run.hpp"
#include "replay/state_hash.hpp"
#include "tournament/build_id.hpp"

using namespace hr;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto r =
            ParseRecipe(ReadFile(std::string(HOSERUSH_REPLAY_FIXTURES) + "/bot_run.json"), error);
        ASSERT_TRUE(r) << error;
        recipe = *r;
        auto expected = nlohmann::json::parse(
            ReadFile(std::string(HOSERUSH_REPLAY_FIXTURES) + "/bot_run.expected.json"));
        score = expected.at("score").get<int>();
        frames = expected.at("frames").get<std::uint64_t>();
        // The fixture was made by one build; the game's sources have moved on since.
        options.assetsDir = HOSERUSH_TEST_ASSETS;
        options.sameBuildOnly = false;
    }

    RunRecipe recipe;
    int score = 0;
    std::uint64_t frames = 0;
    ReplayOptions options;
};

// When this fails after a change to the game's simulation (levels, units, water, the engine),
// the run plays differently now: record a new one with
//   build/bin/hoserush --headless --bot --tournament weekly --data-dir "$(mktemp -d)"
//       --recipe tests/replay/fixtures/bot_run.json
// and write its printed score and the verifier's frames into bot_run.expected.json.
TEST_F(ReplayTest, TheCommittedBotRunReplaysToItsScoreEveryTime) {
    ASSERT_GT(score, 0) << "the bot put fires out in the committed run";
    for (int time = 0; time < 2; ++time) {  // the second finds nothing left of the first
        ReplayResult r = ReplayRun(recipe, options);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.score, score) << "replay " << time;
        EXPECT_EQ(r.frames, frames) << "replay " << time;
        EXPECT_EQ(r.build, SimulationBuildId());
    }
}

// The first move of the aim, one in the middle of the run, and the last press: each moved
// 200 pixels toward the middle of the screen is another run with another score.
TEST_F(ReplayTest, OneChangedPointerEventChangesTheScore) {
    std::vector<std::size_t> chosen;
    std::size_t lastDown = 0;
    for (std::size_t i = 0; i < recipe.events.size(); ++i) {
        const RecipePointer& e = recipe.events[i];
        if (e.kind == PointerKind::Move && chosen.empty()) chosen.push_back(i);
        if (e.kind == PointerKind::Move && chosen.size() == 1 && e.frame > recipe.frames / 2)
            chosen.push_back(i);
        if (e.kind == PointerKind::Down) lastDown = i;
    }
    chosen.push_back(lastDown);
    ASSERT_EQ(chosen.size(), 3u);
    for (std::size_t i : chosen) {
        RunRecipe changed = recipe;
        Vec2& at = changed.events[i].position;
        at.x += at.x < recipe.screenWidth / 2.0f ? 200 : -200;
        ReplayResult r = ReplayRun(changed, options);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NE(r.score, score) << "event " << i << " of frame " << changed.events[i].frame;
    }
}

// The state hash each frame: the same for the same run, and another from the frame a pointer
// event moved on (not before it), which is what the native-versus-browser test stands on.
TEST_F(ReplayTest, TheStateHashFollowsTheRunFrameByFrame) {
    auto hashes = [this](const RunRecipe& r) {
        std::vector<std::uint64_t> out;
        ReplayOptions o = options;
        o.afterFrame = [&out](Engine& engine, std::uint64_t) { out.push_back(StateHash(engine)); };
        EXPECT_TRUE(ReplayRun(r, o).ok);
        return out;
    };
    const std::vector<std::uint64_t> first = hashes(recipe);
    ASSERT_EQ(first.size(), frames);
    EXPECT_EQ(hashes(recipe), first);
    // The first aim move of the run, 20 px along.
    RunRecipe changed = recipe;
    std::size_t i = 0;
    while (i < changed.events.size() && changed.events[i].kind != PointerKind::Move) ++i;
    ASSERT_LT(i, changed.events.size());
    changed.events[i].position.x += 20;
    const std::uint64_t at = changed.events[i].frame;  // fed before frame `at` is stepped
    const std::vector<std::uint64_t> moved = hashes(changed);
    ASSERT_GE(moved.size(), at);
    for (std::uint64_t f = 1; f < at; ++f) ASSERT_EQ(moved[f - 1], first[f - 1]) << "frame " << f;
    EXPECT_NE(moved[at - 1], first[at - 1]) << "frame " << at;
}

TEST_F(ReplayTest, ARecipeThatCannotBePlayedSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(RunRecipe&, ReplayOptions&)> change;
        std::string error;
    };
    const std::string other = "hoserush-0.0.1-00000000000000ff";
    const Case cases[] = {
        {"another build",
         [&](RunRecipe& r, ReplayOptions& o) {
             r.build = other;
             o.sameBuildOnly = true;
         },
         "recipe of build " + other + "; this is build " + SimulationBuildId()},
        {"a level the game has not", [](RunRecipe& r, ReplayOptions&) { r.level = 40; },
         "level 40 is not in this game (levels 0 to 29)"},
        {"frames that end before the time is up",
         [](RunRecipe& r, ReplayOptions&) {
             r.frames = 600;
             std::erase_if(r.events, [](const RecipePointer& e) { return e.frame > 600; });
         },
         "the run's time was not up after the recipe's 600 frames"},
        {"frames past the time-up", [](RunRecipe& r, ReplayOptions&) { r.frames += 100; },
         "the run's time was up at frame"},
        {"events out of frame order",
         [](RunRecipe& r, ReplayOptions&) { std::swap(r.events[0], r.events.back()); },
         "(events must be in frame order)"},
    };
    for (const Case& c : cases) {
        RunRecipe r = recipe;
        ReplayOptions o = options;
        c.change(r, o);
        ReplayResult result = ReplayRun(r, o);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.what << ": " << result.error;
    }
}

}  // namespace
