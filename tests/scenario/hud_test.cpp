// The game screen's interface as shipped: the settings toggle, where the floating health texts
// go, and result windows that leave the street in view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/session.hpp"
#include "firefighting/building.hpp"
#include "platform/platform.hpp"
#include "platform/render.hpp"
#include "platform/ui.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/leaderboard_manager.hpp"

using namespace hr;

namespace {

// Loads the shipped game scene into a new engine for each test and drives it with pointer taps,
// direct changes to objects and single steps of a sixtieth of a second. Changes are mostly
// followed by a step before the result is read, because the interface catches up during a frame.
// Screen positions are in pixels with y growing upwards, so the lower edge of the top bar is the
// smallest y among its parts.
class HudTest : public ::testing::Test {
protected:
    EngineOptions Options() {
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        return o;
    }
    Engine engine{Options()};
    void SetUp() override {
        SetUpGame(engine);
        ASSERT_TRUE(engine.LoadSceneNow(1));
        // No backend answers here: its start-up overlay would stay over the game with its reason.
        engine.Step(1.0 / 60);
        // The overlay hangs in the kept scene, apart from the scene just loaded, so its roots are
        // searched one by one and those without that path are passed over.
        for (auto& root : engine.keptScene().roots())
            if (GameObject* loading = root->Find("Canvas/Loading")) loading->SetActive(false);
    }
    // Press and release are both given before the one step, so a whole tap falls within a single
    // frame.
    void Tap(Vec2 at) {
        engine.input().PointerDown(0, at);
        engine.input().PointerUp(0, at);
        engine.Step(1.0 / 60);
    }
    // The path must name an existing object, as the found object is dereferenced at once.
    Vec2 Centre(const char* path) {
        Rect r;
        EXPECT_TRUE(ScreenRectOf(*engine.Find(path), r)) << path;
        return r.Center();
    }
    // Parts that are absent or have no rectangle are skipped; with none left the result is the
    // full screen height.
    float HudBottom() {
        float bottom = float(engine.screenHeight());
        for (const char* path : {"UI/Gameplay/Progress Bar", "UI/Gameplay/Settings Button",
                                 "UI/Gameplay/Level Indicator"}) {
            Rect r;
            if (GameObject* o = engine.Find(path); o && ScreenRectOf(*o, r))
                bottom = std::min(bottom, r.y);
        }
        return bottom;
    }
};

TEST_F(HudTest, TheSettingsButtonOpensAndClosesTheWindowFromAboveIt) {
    engine.Find("UI/Gameplay")->SetActive(true);
    Tap({270, 480});  // closes the start window
    ASSERT_FALSE(engine.Find("UI/Gameplay/Start Window")->activeSelf());
    GameObject* window = engine.Find("UI/Gameplay/Settings Window");
    // Measured once while the window is closed, then tapped at the same point throughout, as a
    // player's finger would.
    Vec2 button = Centre("UI/Gameplay/Settings Button");
    struct Press {
        bool shown;
        float timeScale;
    };
    // An open window stops time and a closed one restores it. Two full rounds show that closing
    // leaves the button able to open the window again.
    for (Press want : {Press{true, 0}, Press{false, 1}, Press{true, 0}, Press{false, 1}}) {
        Tap(button);
        EXPECT_EQ(window->activeSelf(), want.shown);
        EXPECT_EQ(engine.timeScale(), want.timeScale);
        if (want.shown) {
            EXPECT_TRUE(Reaches(engine, "Settings Button", button))
                << "the open window must not cover its own button";
        }
    }
    // Opens the window a third time to close it by its own control, which must restore time just
    // as the settings button does.
    Tap(button);
    Tap(Centre("UI/Gameplay/Settings Window/Close"));
    EXPECT_FALSE(window->activeSelf());
    EXPECT_EQ(engine.timeScale(), 1.0f);
}

// Every building of every level: from where a text appears to the top of its rise, with the
// text's own height around it, it stays inside the screen and below the top bar.
TEST_F(HudTest, FloatingTextsStayOnScreenAndClearOfTheHud) {
    engine.Find("UI/Gameplay")->SetActive(true);
    engine.Step(1.0 / 60);
    const float top = HudBottom(), width = float(engine.screenWidth());
    Camera* camera = Camera::main();
    ASSERT_NE(camera, nullptr);
    // The camera's up direction in world space. Moving a point along it by the text's height and
    // projecting both ends gives the height in pixels whatever the camera's tilt.
    Vec3 up = camera->gameObject()->rotation() * Vec3{0, 1, 0};
    GameObject* templ = engine.Find("Templates/Health Text");
    ASSERT_NE(templ, nullptr);
    float fontSize = templ->GetComponent<Text>()->fontSize;
    int spawners = 0;
    for (auto& level : engine.Find("Levels")->children()) {
        level->SetActive(true);
        engine.Step(1.0 / 60);
        for (HealthTextSpawner* s : engine.FindObjectsOfType<HealthTextSpawner>()) {
            GameObject* canvas = s->_buildingCanvas.Get();
            ASSERT_NE(canvas, nullptr) << level->name;
            float scaleY = canvas->lossyScale().y;
            // For example, a font size of 40 with a world scale of 0.01 and a canvas scaled by 2
            // gives a text 0.8 world units high.
            float worldH = fontSize * canvas->GetComponent<Canvas>()->worldScale * scaleY;
            Vec3 p = canvas->position();
            ++spawners;
            // Checks the four corners of the spawn area, each at the start and at the top of the
            // rise, which makes eight points for each spawner.
            for (float dx : {-s->_minX, s->_minX})
                for (float dz : {-s->_minZ, s->_minZ})
                    for (float rise : {0.0f, HealthTextSpawner::kRise * scaleY}) {
                        Vec3 at{p.x + dx, p.y + rise, p.z + dz};
                        Vec3 c = camera->WorldToScreenPoint(at);
                        float h = std::fabs(camera->WorldToScreenPoint(at + up * worldH).y - c.y);
                        std::string where = level->name + " " + s->gameObject()->name;
                        // Sideways a full text height is kept free on either side of the centre,
                        // so a text up to twice as wide as it is high fits; vertically half the
                        // height is enough.
                        EXPECT_GE(c.x - h, 0) << where;
                        EXPECT_LE(c.x + h, width) << where;
                        EXPECT_GE(c.y - h / 2, 0) << where;
                        EXPECT_LE(c.y + h / 2, top) << where;
                        EXPECT_GE(h, 14) << where << ": still readable";
                    }
        }
        // Hidden again before the next level is shown, so that levels are measured one at a time.
        level->SetActive(false);
    }
    // Without this, a scene with no spawners would pass with nothing checked.
    EXPECT_GT(spawners, 0);
}

TEST_F(HudTest, HealthTextsAreGreenForWaterAndRedForFire) {
    GameObject* level = engine.Find("Levels")->children().front().get();
    level->SetActive(true);
    auto spawners = engine.FindObjectsOfType<HealthTextSpawner>();
    ASSERT_FALSE(spawners.empty());
    struct Case {
        const char* text;
        bool green;
    };
    for (Case c : {Case{"+1", true}, Case{"-1", false}}) {
        GameObject* o = spawners.front()->Spawn(c.text);
        ASSERT_NE(o, nullptr);
        Color col = o->GetComponentInChildren<Text>(true)->color;
        // Only the balance of green against red is compared, so the exact shades may change.
        EXPECT_EQ(col.g > col.r, c.green) << c.text;
        EXPECT_EQ(o->GetComponentInChildren<Text>(true)->text, c.text);
    }
}

TEST_F(HudTest, TheTopBarShowsTheLevelFromOneAndTheBudgetLeftInWholePerCent) {
    // Stored levels count from zero, so 2 is shown as LEVEL 3. It is set before the loader becomes
    // active.
    engine.prefs().SetInt("CurrentLevel", 2);
    engine.Find("UI/Gameplay")->SetActive(true);
    engine.Find("LevelLoader")->SetActive(true);
    engine.Step(1.0 / 60);  // the start window holds time: no damage step refills the bar
    EXPECT_EQ(engine.Find("UI/Gameplay/Level Indicator/Label")->GetComponent<Text>()->text,
              "LEVEL 3");
    auto* fill = engine.Find("UI/Gameplay/Progress Bar/Fill")->GetComponent<Image>();
    auto* label = engine.Find("UI/Gameplay/Progress Bar/Label")->GetComponent<Text>();
    struct Case {
        float fill;
        const char* text;
    };
    // Part of a per cent rounds up, so 0.001 still shows 1% and only an empty bar shows 0%. As a
    // float, 0.73 lies slightly above its decimal value, and a strict round-up of the exact
    // product would give 74; the label must still say 73. Values below zero show as 0%.
    for (Case c : {Case{1, "FIRE BUDGET 100%"}, Case{0.73f, "FIRE BUDGET 73%"},
                   Case{0.7301f, "FIRE BUDGET 74%"}, Case{0.001f, "FIRE BUDGET 1%"},
                   Case{0, "FIRE BUDGET 0%"}, Case{-0.2f, "FIRE BUDGET 0%"}}) {
        fill->fillAmount = c.fill;
        engine.Step(1.0 / 60);
        EXPECT_EQ(label->text, c.text) << c.fill;
    }
    // A tournament run hides the bar, its label too; the time-up panel brings both back.
    engine.Find("UI/Tournament")->SetActive(true);
    LeaderboardManager& screen = *LeaderboardManager::instance.Get();
    screen.StartTournament();
    engine.Step(1.0 / 60);  // the run's own game scene loads at the end of this frame
    engine.Step(1.0 / 60);  // and the run is set up at its start
    // The run has loaded the game scene anew, so the label is looked up again instead of using the
    // pointer from the old scene.
    label = engine.Find("UI/Gameplay/Progress Bar/Label")->GetComponent<Text>();
    EXPECT_EQ(label->text, "");
    LeaderboardManager::instance->GamesUp();
    engine.Step(1.0 / 60);
    EXPECT_EQ(label->text, "FIRE BUDGET 100%");
}

// The crowd's reactions play in the middle of the street; a result window keeps off it.
TEST_F(HudTest, ResultWindowsLeaveTheStreetInView) {
    engine.Find("UI/Gameplay")->SetActive(true);
    // Closed first so that only the result window is up when the street is probed.
    engine.Find("UI/Gameplay/Start Window")->SetActive(false);
    for (const char* path : {"UI/Gameplay/Win Window", "UI/Gameplay/Lose Window"}) {
        GameObject* window = engine.Find(path);
        window->SetActive(true);
        // Three heights up the middle of the screen; on one 960 pixels high they are 432, 576 and
        // 720.
        for (float y : {0.45f, 0.6f, 0.75f}) {
            Vec2 street{engine.screenWidth() / 2.0f, engine.screenHeight() * y};
            EXPECT_FALSE(Reaches(engine, *window, street)) << path << " covers y " << y;
        }
        window->SetActive(false);
    }
}

}  // namespace
