// The watch bar's presses without a window: its controls act on the watch, every other press is
// taken and none reaches the run, and without a watch the bar takes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/screen/watch_overlay.hpp"
#include "app/session.hpp"
#include "platform/input.hpp"
#include "tournament/build_id.hpp"
#include "tournament/run_recorder.hpp"
#include "tournament/run_watch.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// Plays a recorded run inside a real session, presses the bar's controls while it plays, then
// compares what the recorder took down with the recipe.
TEST(WatchOverlayTest, TheBarTakesEveryPressAndItsControlsActOnTheWatch) {
    std::ifstream in(fs::path(HOSERUSH_REPLAY_FIXTURES) / "bot_run.json", std::ios::binary);
    std::string error;
    auto recipe = ParseRecipe(std::string(std::istreambuf_iterator<char>(in), {}), error);
    ASSERT_TRUE(recipe) << error;
    // Replaces the id stored in the fixture, so the test does not depend on which build recorded
    // the file.
    recipe->build = SimulationBuildId();
    SessionOptions so;
    so.assetsDir = HOSERUSH_TEST_ASSETS;
    Session session(so);
    ASSERT_TRUE(session.started());
    Engine& e = session.engine();
    const screen::WatchLayout l = screen::WatchLayout::For(540, 960);
    EXPECT_FALSE(screen::PressWatch(e, l.pause.Center())) << "no watch, no bar";

    RunWatch& watch = RunWatch::Of(e);
    ASSERT_TRUE(watch.Watch(*recipe, {"run-1", "", 950, ""}, error)) << error;
    e.Step(1.0 / 60);
    ASSERT_EQ(watch.state(), RunWatch::State::Playing);
    EXPECT_EQ(screen::WatchTitle(watch), "A player's run");

    struct Case {
        const char* what;
        Vec2 at;
        bool paused, doubled;
    };
    const Case cases[] = {
        {"PAUSE", l.pause.Center(), true, false},
        {"PLAY", l.pause.Center(), false, false},
        {"x2", l.speed.Center(), false, true},
        {"x1", l.speed.Center(), false, false},
        {"the bar's text", l.title.Center(), false, false},
        {"the run's scene", {270, 600}, false, false},
    };
    // The cases share one watch, so their order matters: the second press on the same button
    // undoes the first. The last two start with both flags false and must leave them so, though
    // the press is still taken.
    for (const Case& c : cases) {
        EXPECT_TRUE(screen::PressWatch(e, c.at)) << c.what;
        EXPECT_EQ(watch.paused(), c.paused) << c.what;
        EXPECT_EQ(watch.doubleSpeed(), c.doubled) << c.what;
    }
    // The recipe's presses alone reach the run: its recording of them is the recipe's own.
    for (int i = 0; i < 600; ++i) e.Step(watch.frameTime());
    const RunRecipe& taken = RunRecorder::Of(e).recipe();
    // The 600 steps need not reach the recipe's end, so the recording may be a shorter beginning
    // of it. This bound also keeps the index below inside the recipe's events.
    ASSERT_LE(taken.events.size(), recipe->events.size());
    for (std::size_t i = 0; i < taken.events.size(); ++i)
        ASSERT_EQ(taken.events[i], recipe->events[i]) << "event " << i;
    // Without this an empty recording would pass the comparison above.
    EXPECT_GT(taken.events.size(), 0u);

    EXPECT_TRUE(screen::PressWatch(e, l.leave.Center()));
    EXPECT_EQ(watch.state(), RunWatch::State::Off);
    // The same point was taken while the watch was on; once it is off the press is left to the
    // engine.
    EXPECT_FALSE(screen::PressWatch(e, {270, 600}));
}

}  // namespace
