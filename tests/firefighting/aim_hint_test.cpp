// The first level's aim hint: it moves while the start window holds game time, stays through the
// player's first drag, and once it has been through one it never shows again, also after the app
// starts again; it stays away from the other levels and from tournament play.
#include "firefighting/aim_hint.hpp"
#include "platform/ui.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

const char* kHintScene = R"({"objects": [
  {"name": "Cam", "tag": "MainCamera", "position": [0, 20, 0], "rotation": [90, 0, 0],
   "components": [{"type": "Camera", "fieldOfView": 60}]},
  {"name": "UI", "components": [{"type": "Canvas"}], "children": [
    {"name": "Input", "components": [
       {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
       {"type": "Image", "color": [0, 0, 0, 0]},
       {"type": "PlayerInput", "_camera": "/Cam", "_min": "Min", "_max": "Max"}],
     "children": [{"name": "Min", "position": [-200, -400, 0]}, {"name": "Max", "position": [200, 300, 0]}]},
    {"name": "Start", "components": [{"type": "StartWindow", "_playerInput": "/UI/Input"}]},
    {"name": "Hint", "components": [
       {"type": "RectTransform"},
       {"type": "AimHint", "_playerInput": "/UI/Input", "_finger": "Finger", "_mark": "Mark"}],
     "children": [{"name": "Finger", "components": [{"type": "RectTransform"}]},
                  {"name": "Mark", "components": [{"type": "RectTransform"}]}]}]}
]})";

class AimHintTest : public hr::test::GameFixture {
protected:
    // Opens the game scene as the app does, on the same data folder each time.
    void Open() {
        engine.reset();
        WriteScene("game.json", json::parse(kHintScene));
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(1);
    }
    bool Showing() { return Find("UI/Hint")->activeSelf(); }
    float X(const char* part) {
        return Get<RectTransform>(std::string("UI/Hint/") + part)->anchoredPosition.x;
    }
};

TEST_F(AimHintTest, TheHintShowsOnceAndNeverAgainAfterARestart) {
    Open();
    ASSERT_TRUE(Showing()) << "a first launch on the first level";
    EXPECT_EQ(engine->timeScale(), 0.0f) << "the start window holds game time";
    float before = X("Finger");
    Frames(20);
    EXPECT_NE(X("Finger"), before) << "the finger moves on the real clock";
    EXPECT_NE(X("Mark"), X("Finger")) << "the mark trails the finger";

    engine->input().PointerDown(0, {270, 480});
    Frames(30);  // half a second of the first drag
    EXPECT_TRUE(Showing()) << "the hint stays while the first drag begins";
    EXPECT_FALSE(Find("UI/Start")->activeSelf());
    Frames(70);
    EXPECT_FALSE(Showing()) << "gone after a moment of the drag";
    EXPECT_EQ(prefs().GetInt(AimHint::ShownKey, 0), 1);
    engine->input().PointerUp(0, {270, 480});
    Frames(2);

    for (int start = 0; start < 2; ++start) {
        Open();
        Frames(30);
        EXPECT_FALSE(Showing()) << "start " << start << " after the hint was seen";
    }
}

TEST_F(AimHintTest, ATapEndsItAndAPlayerWhoNeverDraggedSeesItAgain) {
    Open();
    Frames(30);
    Open();  // closed before any touch: the hint never showed the aim move
    ASSERT_TRUE(Showing());
    engine->input().PointerDown(0, {270, 480});
    Frames(2);
    engine->input().PointerUp(0, {270, 480});
    Frames(2);
    EXPECT_FALSE(Showing()) << "the finger lifted: the first drag is over";
    Open();
    EXPECT_FALSE(Showing());
}

TEST_F(AimHintTest, OnlyTheFirstLevelOutsideTournamentPlayShowsIt) {
    struct Case {
        const char* what;
        const char* key;
        int value;
        bool shows;
    } cases[] = {
        {"the first level, stored", "CurrentLevel", 0, true},
        {"the third level", "CurrentLevel", 2, false},
        {"a tournament run", "IsInTournament", 1, false},
        {"seen on another day", AimHint::ShownKey, 1, false},
    };
    for (const Case& c : cases) {
        engine.reset();
        std::filesystem::remove_all(dir / "data");
        std::filesystem::create_directories(dir / "data");
        {
            Preferences stored(dir / "data");
            stored.SetInt(c.key, c.value);
            stored.Save();
        }
        Open();
        EXPECT_EQ(Showing(), c.shows) << c.what;
    }
}

}  // namespace
