// A verified run watched in the real window under Xvfb: the committed bot run played back by the
// watch, its bar along the bottom (who, when, the score so far, PAUSE, x2, LEAVE) over the run's
// own picture; paused, no frame goes by; at double speed two a picture; at the time-up the run's
// score, the one the board shows; LEAVE brings the menu back with the player's preference file
// as it was. Each state is a picture with pixel checks, kept in the test's folder, or in
// HOSERUSH_SCREENSHOTS (scripts/screenshots) when that names a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "app/desktop/desktop.hpp"
#include "app/desktop/picture.hpp"
#include "app/screen/watch_overlay.hpp"
#include "app/session.hpp"
#include "platform/preferences.hpp"
#include "platform/ui.hpp"
#include "prefs/keys.hpp"
#include "tournament/build_id.hpp"
#include "tournament/run_watch.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool BarDark(const unsigned char* p) {
    return p[0] < 60 && p[1] < 60 && p[2] < 70;
}
bool White(const unsigned char* p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool Yellow(const unsigned char* p) {
    return p[0] > 200 && p[1] > 170 && p[2] < 120;
}
bool Orange(const unsigned char* p) {
    return p[0] > 200 && p[1] > 90 && p[1] < 150 && p[2] < 70;
}

class WatchWindowTest : public ::testing::Test {
protected:
    fs::path dir, pictures;
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(desktop::DisplayAvailable(why)) << why;
        dir = fs::temp_directory_path() / ("hr_watch_window_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const char* shots = std::getenv("HOSERUSH_SCREENSHOTS");
        pictures = shots && *shots ? fs::path(shots) : dir;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The window for `frames` pictures, one step each (or as the watch says), then a picture.
    test::Picture Shot(Session& session, const std::string& name, int frames) {
        desktop::Options o;
        o.vsync = false;
        o.screenshot = pictures / (name + ".png");
        o.frames = frames;
        EXPECT_EQ(desktop::Run(session, nullptr, o), 0) << name;
        test::Picture shot;
        EXPECT_TRUE(shot.Load(o.screenshot)) << name;
        return shot;
    }
};

TEST_F(WatchWindowTest, ARunPlaysBackUnderItsBarToTheScoreTheBoardShows) {
    const fs::path fixtures = HOSERUSH_REPLAY_FIXTURES;
    std::string error;
    auto recipe = ParseRecipe(ReadFile(fixtures / "bot_run.json"), error);
    ASSERT_TRUE(recipe) << error;
    recipe->build = SimulationBuildId();  // the fixture's events play alike in this build
    const auto expected = nlohmann::json::parse(ReadFile(fixtures / "bot_run.expected.json"));
    const int score = expected.at("score").get<int>();

    SessionOptions so;
    so.dataDir = dir / "data";
    so.assetsDir = HOSERUSH_TEST_ASSETS;
    Session session(so);
    ASSERT_TRUE(session.started());
    Engine& e = session.engine();
    e.prefs().SetInt(keys::TotalCoins, 1250);
    e.prefs().Save();
    const std::string before = ReadFile(so.dataDir / "preferences.json");

    RunWatch& watch = RunWatch::Of(e);
    ASSERT_TRUE(watch.Watch(*recipe, {"run-1", "Ann", score, "2025-03-05"}, error)) << error;
    e.Step(1.0 / 60);  // the watch starts after this frame
    ASSERT_EQ(watch.state(), RunWatch::State::Playing);
    const screen::WatchLayout l = screen::WatchLayout::For(540, 960);

    // Mid-run: the run's picture above, the bar with who, when and the score so far.
    {
        test::Picture shot = Shot(session, "watch-run", 1800);
        EXPECT_EQ(watch.frame(), 1800u);
        EXPECT_GT(shot.Count({0, l.bar.h + 10, 540, 700},
                             [](const unsigned char* p) { return !BarDark(p); }),
                  540 * 700 / 2)
            << "the run's scene above the bar";
        EXPECT_GT(shot.Count(l.bar, BarDark), int(l.bar.w * l.bar.h) / 3) << "the bar";
        EXPECT_GT(shot.Count(l.title, White), 200) << screen::WatchTitle(watch);
        EXPECT_EQ(screen::WatchTitle(watch), "Ann's run, 2025-03-05");
        EXPECT_GT(shot.Count(l.status, Yellow), 100) << screen::WatchStatus(watch);
        for (const Rect* button : {&l.pause, &l.speed, &l.leave})
            EXPECT_GT(shot.Count(*button, Orange), int(button->w * button->h) / 2);
    }
    // PAUSE, as the window's press: no frame goes by however many pictures.
    ASSERT_TRUE(screen::PressWatch(e, l.pause.Center()));
    {
        const std::uint64_t at = watch.frame();
        test::Picture shot = Shot(session, "watch-paused", 30);
        EXPECT_EQ(watch.frame(), at);
        EXPECT_EQ(screen::PauseLabel(watch), "PLAY");
        EXPECT_GT(shot.Count(l.pause, White), 100) << "PLAY";
    }
    // PLAY, then x2: two frames a picture.
    ASSERT_TRUE(screen::PressWatch(e, l.pause.Center()));
    ASSERT_TRUE(screen::PressWatch(e, l.speed.Center()));
    {
        const std::uint64_t at = watch.frame();
        Shot(session, "watch-double", 600);
        EXPECT_EQ(watch.frame(), at + 1200);
        EXPECT_EQ(screen::SpeedLabel(watch), "x1");
    }
    // To the time-up: the time-up panel of the run, and its score on the bar.
    {
        const int left = int(watch.frames() - watch.frame()) / 2 + 30;
        test::Picture shot = Shot(session, "watch-end", left);
        ASSERT_EQ(watch.state(), RunWatch::State::Ended) << watch.failure();
        EXPECT_EQ(watch.frame(), watch.frames());
        EXPECT_EQ(watch.score(), score);
        EXPECT_EQ(screen::WatchStatus(watch), "Final score " + std::to_string(score));
        EXPECT_GT(shot.Count(l.status, Yellow), 100);
        EXPECT_EQ(shot.Count(l.pause, Orange), 0) << "nothing to pause at the time-up";
        EXPECT_GT(shot.Count(l.leave, Orange), int(l.leave.w * l.leave.h) / 2);
        // The time-up panel with the score alone: the upload was the run's player's.
        GameObject* panel = e.Find("UI/Gameplay/Time Up Window");
        ASSERT_TRUE(panel && panel->activeInHierarchy());
        std::vector<Button*> controls;
        panel->GetComponentsInChildren(controls, false);
        EXPECT_TRUE(controls.empty()) << "UPLOAD SCORE is not the watcher's";
    }
    // LEAVE: the menu, and the player's own preferences as they were.
    ASSERT_TRUE(screen::PressWatch(e, l.leave.Center()));
    EXPECT_FALSE(RunWatch::Watching(e));
    EXPECT_FALSE(screen::PressWatch(e, l.leave.Center())) << "presses go to the game again";
    Shot(session, "watch-left", 10);
    EXPECT_EQ(e.prefs().GetInt(keys::TotalCoins, 0), 1250);
    EXPECT_EQ(e.prefs().GetInt(keys::IsInTournament, 0), 0);
    e.prefs().SaveIfDirty();
    EXPECT_EQ(ReadFile(so.dataDir / "preferences.json"), before);
}

}  // namespace
