// The back key on the shipped game (a phone's back button, Esc in the window): the topmost panel
// closes by its own way out, a screen goes back to the menu, the menu and the panels that must
// be answered keep it, and the way out is taken as a press that a tournament run records.
#include <gtest/gtest.h>

#include <functional>

#include "platform/platform.hpp"
#include "platform/back_action.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"

using namespace hr;

namespace {

// Panels come up in two ways: Show only flips an object's active flag, while Click runs the
// control's own handler.
class BackKeyTest : public ::testing::Test {
public:  // the cases below drive it too
    std::unique_ptr<Engine> engine;
    // May be called again within one test: the assignment drops the previous engine, so panels
    // left open by one case do not reach the next. A failed assertion in here leaves only this
    // method, not the test that called it.
    void Open() {
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        ASSERT_TRUE(engine->LoadSceneNow(1));
        // No backend answers here: its start-up overlay would stay over the game.
        Frames(1);
        Show("Backend/Canvas/Loading", false);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine->Step(1.0 / 60);
    }
    void Show(const std::string& path, bool shown) {
        GameObject* o = engine->Find(path);
        ASSERT_NE(o, nullptr) << path;
        o->SetActive(shown);
    }
    // The whole chain of parents must be active, so a panel under a hidden screen counts as
    // hidden, and so does a path that finds nothing.
    bool Shown(const std::string& path) {
        GameObject* o = engine->Find(path);
        return o && o->activeInHierarchy();
    }
    // Calls the button itself, whatever may cover it on the screen. The path must name an object
    // with a Button.
    void Click(const std::string& path) {
        engine->Find(path)->GetComponent<Button>()->Click();
        Frames(1);
    }
    void Back() {
        engine->input().Back();
        Frames(1);
    }
};

TEST_F(BackKeyTest, BackClosesTheTopmostPanelOrGoesBackAScreenAndDoesNothingOnTheMenu) {
    struct Case {
        const char* what;
        std::function<void(BackKeyTest&)> before;
        std::vector<std::string> shownAfter, hiddenAfter;
        // Zero by default, so a row without a count also checks that back did not reload the
        // scene.
        int sceneLoads = 0;  // scene loads back made
    };
    auto play = [](BackKeyTest& t) { t.Click("UI/Menu/Play"); };
    const Case cases[] = {
        {"the menu", {}, {"UI/Menu"}, {"UI/Gameplay"}},
        {"a menu panel",
         [](BackKeyTest& t) { t.Show("Backend/Canvas/Share Panel", true); },
         {"UI/Menu"},
         {"Backend/Canvas/Share Panel"}},
        {"a panel over a panel: the top one only",
         [](BackKeyTest& t) {
             t.Show("Backend/Canvas/My Referral Code Panel", true);
             // Sits inside the first panel, so both must be active for it to be seen.
             t.Show("Backend/Canvas/My Referral Code Panel/Redeemed Referral Panel", true);
         },
         {"Backend/Canvas/My Referral Code Panel"},
         {"Backend/Canvas/My Referral Code Panel/Redeemed Referral Panel"}},
        {"the notices' box over a screen's panel",
         [](BackKeyTest& t) {
             t.Show("Backend/Canvas/Withdraw Panel", true);
             t.Show("Notices/Popup Box", true);
         },
         {"Backend/Canvas/Withdraw Panel"},
         {"Notices/Popup Box"}},
        {"the tournament screen's tutorial",
         [](BackKeyTest& t) {
             t.Show("UI/Tournament", true);
             // One back leaves the whole screen, not just the tutorial; with the screen inactive,
             // its child counts as hidden too.
             t.Show("UI/Tournament/Tutorial", true);
         },
         {"UI/Menu"},
         {"UI/Tournament", "UI/Tournament/Tutorial"}},
        {"the wallet screen",
         [](BackKeyTest& t) { t.Show("Zelnar Wallet/Screen", true); },
         {"UI/Menu"},
         {"Zelnar Wallet/Screen"}},
        {"the name form is answered, not left",
         [](BackKeyTest& t) { t.Show("Backend/Canvas/User Name Panel", true); },
         {"Backend/Canvas/User Name Panel"},
         {}},
        {"a level: back to the menu", play, {"UI/Menu"}, {"UI/Gameplay"}, 1},
        {"the settings window over a level",
         [play](BackKeyTest& t) {
             play(t);
             t.Click("UI/Gameplay/Settings Button");
         },
         {"UI/Gameplay"},
         {"UI/Gameplay/Settings Window"}},
        {"a tournament run is not left",
         [play](BackKeyTest& t) {
             play(t);
             // This flag is all that differs from the plain level above, where the same key makes
             // one scene load and shows the menu.
             t.engine->prefs().SetInt(keys::IsInTournament, 1);
         },
         {"UI/Gameplay"},
         {"UI/Menu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        if (c.before) c.before(*this);
        // Taken after the setup, so the load made by Open does not count: the plain level gives a
        // difference of 1, the other rows 0.
        const int loads = engine->sceneLoadCount();
        Back();
        EXPECT_EQ(engine->sceneLoadCount() - loads, c.sceneLoads);
        for (const std::string& p : c.shownAfter) EXPECT_TRUE(Shown(p)) << p;
        for (const std::string& p : c.hiddenAfter) EXPECT_FALSE(Shown(p)) << p;
    }
}

TEST_F(BackKeyTest, TheWayOutIsAPressTheRecordingSeesAndNothingCoveringItIsPressed) {
    Open();
    Click("UI/Menu/Play");
    Click("UI/Gameplay/Settings Button");
    ASSERT_EQ(engine->timeScale(), 0.0f) << "the settings window holds the game";
    std::vector<std::pair<PointerKind, int>> taps;
    // The lambda writes to a local vector, while the engine belongs to the fixture and outlives
    // it, so the tap has to be taken off before the test ends.
    engine->input().SetTap([&](PointerKind kind, int pointer, Vec2) { taps.push_back({kind, pointer}); });
    Back();
    EXPECT_FALSE(Shown("UI/Gameplay/Settings Window"));
    EXPECT_EQ(engine->timeScale(), 1.0f) << "closed by its own control: time runs again";
    // One back and its single frame must give the whole press, down before up.
    const std::vector<std::pair<PointerKind, int>> press = {{PointerKind::Down, Input::kBackPointer},
                                                            {PointerKind::Up, Input::kBackPointer}};
    EXPECT_EQ(taps, press);

    // A cover over the way out (here the name form, over everything) takes no press from back.
    Click("UI/Gameplay/Settings Button");
    Show("Backend/Canvas/User Name Panel", true);
    // Drops the two entries of the first press, so an empty list below means that this back
    // pressed nothing.
    taps.clear();
    Back();
    EXPECT_TRUE(Shown("UI/Gameplay/Settings Window"));
    EXPECT_TRUE(taps.empty());
    engine->input().SetTap({});
}

}  // namespace
