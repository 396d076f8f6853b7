// The run's recording in a small game scene: from the load of the run's scene (the seed, the
// clocks, the level) through the pointer events the engine takes, each with its frame, to the
// time-up where the score stands; a run left or stepped unevenly keeps no recipe.
#include <functional>
#include <string>

#include "platform/input.hpp"
#include "prefs/keys.hpp"
#include "support/game_fixture.hpp"
#include "tournament/build_id.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/run_recorder.hpp"
#include "tournament/timer.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

json RunScene() {
    return {{"objects",
             {{{"name", "Screen"},
               {"active", false},
               {"components", {{{"type", "LeaderboardManager"}, {"timer", "/Timer"}}}}},
              {{"name", "Timer"}, {"components", {{{"type", "Timer"}}}}}}}};
}

class RunRecorderTest : public test::GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        WriteScene("game.json", RunScene());
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(37);  // the run starts wherever the game's clocks stand
        prefs().SetInt(keys::CurrentLevel, 2);
        // A press before the run's scene is not the run's.
        engine->input().PointerDown(4, {1, 1});
        engine->FindObjectsOfType<LeaderboardManager>(true).front()->StartTournamentWith(99);
        Frames(1);
        ASSERT_EQ(run().state(), RunRecorder::State::Running);
    }
    RunRecorder& run() { return RunRecorder::Of(*engine); }
};

TEST_F(RunRecorderTest, RecordsFromTheRunsSceneLoadToTheTimeUp) {
    const Time& t = engine->time();
    const RecipeClock atLoad{t.time, t.realTime, t.fixedTime, engine->fixedAccumulator(),
                             t.timeScale};
    Random fresh(99);
    Random copy = engine->random();
    EXPECT_EQ(copy.NextU32(), fresh.NextU32()) << "the load seeds the generator with the run's";

    engine->input().PointerDown(3, {10, 20});
    Frames(1);
    ASSERT_NE(LeaderboardManager::instance.Get(), nullptr) << "the run found the screen";
    EXPECT_FLOAT_EQ(Timer::instance->timeRemaining, 120 - 1 / 60.0f) << "the run was set up";
    engine->input().PointerMove(3, {11.5f, 22.25f});
    engine->input().PointerUp(3, {11.5f, 22.25f});
    Frames(2);
    engine->input().PointerDown(0, {300, 400});
    prefs().SetInt(keys::TournamentScore, 150);
    Timer::instance->timeRemaining = 0.001f;
    Frames(2);  // the timer runs out in the first, the time is up in the second
    ASSERT_EQ(run().state(), RunRecorder::State::Done);
    EXPECT_EQ(run().score(), 150);
    prefs().SetInt(keys::TournamentScore, 400);
    engine->input().PointerDown(1, {5, 5});
    Frames(3);
    EXPECT_EQ(run().score(), 150) << "the score stands at the time-up";
    EXPECT_EQ(LeaderboardManager::instance->Playerscore, 150);

    const RunRecipe& r = run().recipe();
    EXPECT_EQ(r.seed, 99u);
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(r.build, SimulationBuildId());
    EXPECT_EQ(r.clock, atLoad);
    EXPECT_EQ(r.frameTime, 1.0 / 60);
    EXPECT_EQ(r.frames, 5u);
    const std::vector<RecipePointer> events = {{1, PointerKind::Down, 3, {10, 20}},
                                               {2, PointerKind::Move, 3, {11.5f, 22.25f}},
                                               {2, PointerKind::Up, 3, {11.5f, 22.25f}},
                                               {4, PointerKind::Down, 0, {300, 400}}};
    EXPECT_EQ(r.events, events);
    EXPECT_EQ(CheckRecipe(r), "");
}

TEST_F(RunRecorderTest, ARunLeftOrSteppedUnevenlyKeepsNoRecipe) {
    const std::pair<const char*, std::function<void(Engine&)>> cases[] = {
        {"the scene loaded again (the settings window's restart)",
         [](Engine& e) {
             e.LoadScene(1);
             e.Step(1.0 / 60);
         }},
        {"a frame of another length", [](Engine& e) { e.Step(1.0 / 30); }},
    };
    for (const auto& [what, leave] : cases) {
        engine->FindObjectsOfType<LeaderboardManager>(true).front()->StartTournamentWith(5);
        Frames(2);
        ASSERT_EQ(run().state(), RunRecorder::State::Running) << what;
        leave(*engine);
        EXPECT_EQ(run().state(), RunRecorder::State::Idle) << what;
        Timer::instance->timeRemaining = 0;
        Frames(2);
        EXPECT_FALSE(run().score()) << what;
    }
}

}  // namespace
