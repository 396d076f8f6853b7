// A control's answer to a press: its label reads another text for a moment, in real time (a game
// paused at time scale 0 does not hold it), and its own again after it, also when pressed twice
// or when the panel closes in between.
#include "platform/ui.hpp"
#include "shell/press_echo.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class PressEchoTest : public hr::test::GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        json scene = {
            {"objects",
             {{{"name", "Card"},
               {"children",
                {{{"name", "Check Rewards"},
                  {"components",
                   {{{"type", "Button"},
                     {"onClickTargets", {"."}},
                     {"onClickMethods", {"PressEcho.Echo"}}},
                    {{"type", "PressEcho"},
                     {"_label", "Label"},
                     {"_text", "REWARDS CHECKED"},
                     {"_seconds", 2.0}}}},
                  {"children",
                   {{{"name", "Label"},
                     {"components", {{{"type", "Text"}, {"text", "CHECK REWARDS"}}}}}}}}}}}}}};
        WriteScene("game.json", scene);
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(1);
    }
    std::string Label() { return Get<Text>("Card/Check Rewards/Label")->text; }
    void Press() { Get<Button>("Card/Check Rewards")->Click(); }
};

TEST_F(PressEchoTest, APressReadsTheAnswerForItsSecondsThenTheLabelAgain) {
    struct Case {
        const char* what;
        double pressAgainAt;  // seconds after the first press; < 0: once only
        bool closeAt1s;
        double restoredBy;  // seconds after the first press
    };
    const Case cases[] = {
        {"one press", -1, false, 2},
        {"a second press holds the answer from then on", 1.5, false, 3.5},
        {"a closed panel opens with the label", -1, true, 1.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Press();
        EXPECT_EQ(Label(), "REWARDS CHECKED");
        double t = 0;
        bool pressedAgain = false;
        while (t < c.restoredBy - 0.05) {
            Frames(1);
            t += 1.0 / 60;
            if (c.pressAgainAt >= 0 && !pressedAgain && t >= c.pressAgainAt) {
                Press();
                pressedAgain = true;
            }
            if (c.closeAt1s && t >= 1.0 && Find("Card")->activeSelf()) {
                Find("Card")->SetActive(false);
                EXPECT_EQ(Label(), "CHECK REWARDS");
                Find("Card")->SetActive(true);
                break;
            }
            ASSERT_EQ(Label(), "REWARDS CHECKED") << "at " << t << " s";
        }
        Frames(6);
        EXPECT_EQ(Label(), "CHECK REWARDS");
    }
}

TEST_F(PressEchoTest, APausedGameStillRestoresTheLabel) {
    engine->SetTimeScale(0);
    Press();
    Frames(121);
    EXPECT_EQ(Label(), "CHECK REWARDS");
}

}  // namespace
