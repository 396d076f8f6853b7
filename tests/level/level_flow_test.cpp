/*
 * Drives small scenes written as JSON through the engine and checks which level is shown, what the
 * preferences hold and when a scene is loaded. A test writes game.json, calls Start() for an
 * engine and then loads the game; a stored level has to be set between the last two, because the
 * loader picks its level during that load. A reload the loader asks for happens at the end of a
 * frame, so the tests step Frames() before checking its result. The badge's count is also checked
 * without an engine, as a table over a static function.
 */
#include "firefighting/building.hpp"
#include "level/level_indicator.hpp"
#include "level/level_loader.hpp"
#include "level/progress_bar.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// A game scene with `count` levels of one building each, a progress bar and outcome controllers.
json LevelsScene(int count, bool loaderActive = true) {
    json levels = json::array(), paths = json::array();
    for (int i = 0; i < count; ++i) {
        std::string name = "Level " + std::to_string(i + 1);
        // Levels start inactive, so one found active after a load was switched on by the running
        // code. The health differs per level, 100 for Level 1 up to 104 for Level 5, so the bar's
        // maximum tells which level it counted.
        levels.push_back({{"name", name},
                          {"active", false},
                          {"components",
                           {{{"type", "Level"}, {"_buildings", {"House"}}},
                            {{"type", "FinishAction"},
                             {"_buildings", {"House"}},
                             {"_loseWindow", "/Lose Window"},
                             {"_winWindow", "/Win Window"}}}},
                          {"children",
                           {{{"name", "House"},
                             {"components", {{{"type", "Building"}, {"_health", 100 + i}}}}}}}});
        // One path serves both the loader's and the bar's list, since the level object carries the
        // Level and the FinishAction. An index must mean the same level in both.
        paths.push_back("/Levels/" + name);
    }
    return {
        {"objects",
         {{{"name", "Levels"}, {"children", levels}},
          {{"name", "Win Window"}, {"active", false}},
          {{"name", "Lose Window"}, {"active", false}},
          {{"name", "Bar"}, {"components", {{{"type", "ProgressBar"}, {"_finishActions", paths}}}}},
          {{"name", "Loader"},
           {"active", loaderActive},
           {"components",
            {{{"type", "LevelLoader"},
              {"_levels", paths},
              {"_progressBar", "/Bar"},
              {"_levelForLoad", 3}}}}}}}};
}

class LevelFlowTest : public hr::test::GameFixture {
protected:
    // Looked up on each call, because a reload builds a new loader and a kept pointer would belong
    // to the old scene.
    LevelLoader* loader() { return Get<LevelLoader>("Loader"); }
    bool Shown(int i) { return Find("Levels/Level " + std::to_string(i + 1))->activeSelf(); }
};

TEST_F(LevelFlowTest, FirstLaunchShowsLevelZeroAndStoresIt) {
    WriteScene("game.json", LevelsScene(5));
    Start();
    ASSERT_TRUE(LoadGame());
    EXPECT_TRUE(Shown(0));
    EXPECT_TRUE(prefs().HasKey("CurrentLevel"));
    EXPECT_EQ(prefs().GetInt("CurrentLevel", -1), 0);
    EXPECT_EQ(Get<ProgressBar>("Bar")->maxHealth(), 100.0f)
        << "the bar counts the shown level's buildings";
    // Set after the load and before the first frame, so the 0 read below must come from that
    // frame.
    prefs().SetInt("TournamentScore", 77);
    Frames(1);
    EXPECT_EQ(prefs().GetInt("TournamentScore", -1), 0)
        << "the loader's start resets the tournament score";
}

TEST_F(LevelFlowTest, AdvancingWrapsAfterTheLastLevelAndReloadsTheScene) {
    WriteScene("game.json", LevelsScene(5));
    Start();
    // Index 4 is the last of five levels, so the advance goes 4 + 1 = 5 and wraps to 0.
    prefs().SetInt("CurrentLevel", 4);
    ASSERT_TRUE(LoadGame());
    EXPECT_TRUE(Shown(4));
    int loads = engine->sceneLoadCount();
    loader()->LoadNextLevel();
    EXPECT_EQ(prefs().GetInt("CurrentLevel", -1), 0);
    EXPECT_EQ(prefs().GetInt("TotalLevel", -1), 1) << "absent counts as 0";
    EXPECT_EQ(engine->sceneLoadCount(), loads) << "the reload waits for the end of the frame";
    Frames(1);
    EXPECT_EQ(engine->sceneLoadCount(), loads + 1);
    EXPECT_TRUE(Shown(0)) << "the new loader shows the stored level";
    EXPECT_FALSE(Shown(4));
    // The advance was saved before the reload: a new run of the same data folder agrees.
    EXPECT_EQ(Preferences(dir / "data").GetInt("CurrentLevel", -1), 0);
}

TEST_F(LevelFlowTest, TournamentAdvanceSwapsTheLevelInPlace) {
    WriteScene("game.json", LevelsScene(3));
    Start();
    prefs().SetInt("IsInTournament", 1);
    ASSERT_TRUE(LoadGame());
    Frames(1);
    // Set only after the first frame, in which the loader's start has run. If 150 is still there
    // at the end, the advance itself left the score alone.
    prefs().SetInt("TournamentScore", 150);
    int loads = engine->sceneLoadCount();
    Find("Levels/Level 1")->SetActive(false);  // the outcome controller leaves the level first
    loader()->LoadNextLevel();
    Frames(1);
    EXPECT_EQ(engine->sceneLoadCount(), loads) << "no scene load during tournament play";
    EXPECT_TRUE(Shown(1));
    EXPECT_EQ(loader()->currentLevel(), 1);
    EXPECT_EQ(prefs().GetInt("TournamentScore", -1), 150) << "the score keeps running";
}

TEST_F(LevelFlowTest, SetLevelStoresForTheNextLoadOnly) {
    WriteScene("game.json", LevelsScene(5));
    Start();
    ASSERT_TRUE(LoadGame());
    // The field counts levels from one and the preference from zero: 3 is stored as 2, while 0 is
    // held at 0 instead of becoming -1.
    loader()->_levelForLoad = 0;
    loader()->SetLevel();
    EXPECT_EQ(prefs().GetInt("CurrentLevel", -1), 0);
    loader()->_levelForLoad = 3;
    loader()->SetLevel();
    EXPECT_EQ(prefs().GetInt("CurrentLevel", -1), 2);
    EXPECT_TRUE(Shown(0));
    EXPECT_FALSE(Shown(2));
    // SetLevel only wrote the preference; the restart's load is what reads it and brings up the
    // level at index 2.
    loader()->RestartLevel();
    Frames(1);
    EXPECT_TRUE(Shown(2));
}

TEST_F(LevelFlowTest, StoredLevelOutsideTheListFallsBackToTheFirst) {
    WriteScene("game.json", LevelsScene(2));
    Start();
    prefs().SetInt("CurrentLevel", 9);
    LogCapture logs;
    ASSERT_TRUE(LoadGame());
    EXPECT_TRUE(Shown(0));
    EXPECT_EQ(prefs().GetInt("CurrentLevel", -1), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::Warning, "outside the 2 levels"));
}

TEST_F(LevelFlowTest, BrokenLevelDataIsReportedAndTheGameStillRuns) {
    json scene = LevelsScene(2);
    // The indexes lead to the Levels object, Level 1, its House and there the Building component.
    // The line after it breaks the Level component of Level 2 instead.
    scene["objects"][0]["children"][0]["children"][0]["components"][0]["_health"] = "strong";
    scene["objects"][0]["children"][1]["components"][0]["_buildings"] = {"Nowhere"};
    WriteScene("game.json", scene);
    Start();
    LogCapture logs;
    ASSERT_TRUE(LoadGame());
    EXPECT_TRUE(logs.Contains(LogLevel::Error, "'_health': expected a whole number"));
    EXPECT_TRUE(logs.Contains(LogLevel::Error, "names no object 'Nowhere'"));
    EXPECT_EQ(Get<Building>("Levels/Level 1/House")->StartHealth(), 500)
        << "the default health stands in";
    Frames(10);

    // The text breaks off inside an object, so it cannot parse. Replacing the file matters only at
    // the LoadScene below, which reads it again.
    WriteFile("scenes/game.json", "{ \"objects\": [ {\"name\": ");
    LogCapture more;
    engine->LoadScene(1);
    Frames(1);
    EXPECT_TRUE(more.Contains(LogLevel::Error, "could not be read"));
    Frames(1);  // the old scene stays and keeps running
}

TEST_F(LevelFlowTest, MenuShowsCoinsAndSwitchesToPlay) {
    // The "?" makes sure that the "0" below was written by the game and not left over from the
    // scene.
    WriteScene("game.json", json::parse(R"({"objects": [
      {"name": "UI", "components": [{"type": "Canvas"}], "children": [
        {"name": "Menu", "children": [{"name": "Coins", "components": [{"type": "Text", "text": "?"}]}]},
        {"name": "Gameplay", "active": false}]},
      {"name": "Shell", "components": [{"type": "GameManager", "Menu": "/UI/Menu", "Gameplay": "/UI/Gameplay",
                                        "CoinText": "/UI/Menu/Coins"}]}]})"));
    Start();
    ASSERT_TRUE(LoadGame());
    Frames(1);
    EXPECT_EQ(Get<Text>("UI/Menu/Coins")->text, "0");
    prefs().SetInt("TotalCoins", 1250);
    Frames(1);
    EXPECT_EQ(Get<Text>("UI/Menu/Coins")->text, "1250");
    GameManager::instance->Play();
    EXPECT_FALSE(Find("UI/Menu")->activeSelf());
    EXPECT_TRUE(Find("UI/Gameplay")->activeSelf());
}

TEST_F(LevelFlowTest, SplashLoadsTheGameSceneAfterTwoSeconds) {
    WriteScene(
        "start.json",
        json::parse(R"({"objects": [{"name": "Splash", "components": [{"type": "Splash"}]}]})"));
    WriteScene("game.json", LevelsScene(1));
    Start();
    ASSERT_TRUE(engine->LoadSceneNow(0));
    // Two seconds come to about 120 frames: after 119 the start scene is still active, and after
    // 121 the game scene has replaced it.
    Frames(119);
    EXPECT_EQ(engine->activeScene()->buildIndex, 0);
    Frames(2);
    EXPECT_EQ(engine->activeScene()->name, "test_level 2");
    EXPECT_EQ(engine->activeScene()->buildIndex, 1);
}

TEST_F(LevelFlowTest, NarrowScreenSettingNarrowsTheCamera) {
    for (bool narrow : {false, true}) {
        json scene = json::parse(R"({"objects": [
          {"name": "Cam", "tag": "MainCamera", "components": [{"type": "Camera", "fieldOfView": 60}]},
          {"name": "Settings", "components": [{"type": "GameSettings"}]}]})");
        scene["objects"][1]["components"][0]["_800x1000"] = narrow;
        WriteScene("game.json", scene);
        Start();
        ASSERT_TRUE(LoadGame());
        EXPECT_FLOAT_EQ(Get<Camera>("Cam")->fieldOfView, narrow ? 50.0f : 60.0f);
    }
}

// The badge's count against the loader's wrapping level: forward with the level, round with
// its wrap, never back.
TEST(LevelBadgeTest, TheCountFollowsTheLevelForwardAndNeverBack) {
    // The expected value is the smallest count not below the progress that leaves the current
    // level as remainder when divided by the level count. From 35 with level 2 of 30, 32 would be
    // a step back, so it is 62. From 2147483647, which leaves 7, level 0 would need 2147483670,
    // beyond a 32-bit int, so the count stays.
    struct Case {
        const char* what;
        int progress, currentLevel, levelCount, expected;
    } cases[] = {
        {"a first start", 0, 0, 30, 0},
        {"the level moved on", 3, 4, 30, 4},
        {"three levels on in one go (a tournament run)", 4, 7, 30, 7},
        {"the current level wraps to the first", 29, 0, 30, 30},
        {"the second lap goes on", 30, 1, 30, 31},
        {"the second wrap", 59, 0, 30, 60},
        {"the level stands: so does the count", 35, 5, 30, 35},
        {"a level behind the count (chosen again): the next lap, never back", 35, 2, 30, 62},
        {"a player of the five-level game, counted from where they are", 0, 3, 30, 3},
        {"a count no build wrote starts over", -3, 2, 30, 2},
        {"a level outside the list keeps the count", 12, 40, 30, 12},
        {"no levels keeps the count", 7, 0, 0, 7},
        {"the count's end is not passed", 2147483647, 0, 30, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelIndicator::ProgressAfter(c.progress, c.currentLevel, c.levelCount),
                  c.expected)
            << c.what;
}

// The badge in the game's own flow: each advance reloads the scene, the third wraps the three
// levels, and the badge reads on (4, 5), also after the app starts again.
TEST_F(LevelFlowTest, TheBadgeCountsOnAcrossTheWrapAndAfterARestart) {
    json scene = LevelsScene(3);
    scene["objects"].push_back(
        {{"name", "Badge"},
         {"components",
          {{{"type", "Text"}, {"text", ""}}, {{"type", "LevelIndicator"}, {"_text", "."}}}}});
    WriteScene("game.json", scene);
    Start();
    ASSERT_TRUE(LoadGame());
    auto badge = [&] { return Get<Text>("Badge")->text; };
    Frames(1);
    EXPECT_EQ(badge(), "LEVEL 1");
    // The first frame ends with the reload, the second lets the new scene's badge write its text.
    for (const char* expected : {"LEVEL 2", "LEVEL 3", "LEVEL 4", "LEVEL 5"}) {
        loader()->LoadNextLevel();
        Frames(2);
        EXPECT_EQ(badge(), expected) << "level " << loader()->currentLevel();
    }
    // Four advances take the level through 0, 1, 2, 0, 1 while the count runs on to 4, which the
    // badge shows as 5.
    EXPECT_EQ(loader()->currentLevel(), 1) << "the current level wrapped and stays in the list";
    EXPECT_EQ(prefs().GetInt("CurrentLevel", -1), 1);

    // Closed and opened again: the count read back with the level it was left on.
    engine->prefs().Save();
    // The engine is gone before the next Start(), so what the badge reads back can only have come
    // from the data folder.
    engine.reset();
    Start();
    ASSERT_TRUE(LoadGame());
    Frames(1);
    EXPECT_EQ(badge(), "LEVEL 5");
}

}  // namespace
