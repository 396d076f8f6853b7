// The notices, with the shipped notice elements (assets/prefabs/notices.json): which element a
// popup type shows, the strip closing itself, the box closing by its own control.
#include <fstream>
#include <sstream>

#include "shell/toast.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class ToastTest : public hr::test::GameFixture {
protected:
    LogCapture log;
    void SetUp() override {
        GameFixture::SetUp();
        // The shipped notices are copied into the test's own folder, so a change to their layout
        // or object names shows up in these tests.
        std::ifstream in(std::string(HOSERUSH_TEST_ASSETS) + "/prefabs/notices.json");
        std::stringstream text;
        text << in.rdbuf();
        WriteFile("prefabs/notices.json", text.str());
        // Beneath the notices, a game control over the whole screen.
        WriteScene("game.json", json::parse(R"({"objects": [
            {"name": "Game", "components": [{"type": "Canvas"}], "children": [
              {"name": "Control", "components": [
                {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1],
                 "sizeDelta": [0, 0]},
                {"type": "Image"}, {"type": "Button"}]}]},
            {"prefab": "prefabs/notices.json"}]})"));
        Start();
        ASSERT_TRUE(LoadGame());
        ASSERT_NE(Toast::Instance.Get(), nullptr);
        // The control exists only once the scene has loaded, so the subscription comes last. The
        // count shows whether a press got past the notices.
        clicks = Get<Button>("Game/Control")->onClick.Subscribe([this] { ++gameClicks; });
    }
    int gameClicks = 0;
    Subscription clicks;
    bool StripUp() { return Find("Notices/Toast Strip")->activeInHierarchy(); }
    bool BoxUp() { return Find("Notices/Popup Box")->activeInHierarchy(); }
    std::string StripText() { return Get<Text>("Notices/Toast Strip/Message")->text; }
    std::string BoxText() { return Get<Text>("Notices/Popup Box/Panel/Message")->text; }
    void Show(const std::string& message, int type) {
        Toast::Instance->ShowAndroidToastMessage(message, type);
    }
    // Presses a place on the screen, not an object: whatever lies on top at the element's centre
    // receives it. The element may be inactive, which lets a test press where a closed notice used
    // to be. The frame afterwards lets the press be handled.
    void Tap(const std::string& path) {
        Rect r;
        ASSERT_TRUE(ScreenRectOf(*Find(path), r)) << path;
        engine->input().PointerDown(0, r.Center());
        engine->input().PointerUp(0, r.Center());
        Frames(1);
    }
};

TEST_F(ToastTest, ThePopupTypeChoosesTheElementAndEveryNoticeIsLogged) {
    struct Case {
        int type;
        bool strip, box;
    };
    // Type 0 is the strip and type 1 the box. Other values, negative ones included, show nothing
    // but are still logged.
    for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false},
                          Case{-1, false, false}}) {
        // The elements outlive a case, and the box has no timer, so without this the box of type 1
        // would still be up for type 2.
        Find("Notices/Toast Strip")->SetActive(false);
        Find("Notices/Popup Box")->SetActive(false);
        std::string message = "NOT ENOUGH BALANCE! " + std::to_string(c.type);
        Show(message, c.type);
        EXPECT_EQ(StripUp(), c.strip) << c.type;
        EXPECT_EQ(BoxUp(), c.box) << c.type;
        if (c.strip) {
            EXPECT_EQ(StripText(), message);
        }
        if (c.box) {
            EXPECT_EQ(BoxText(), message);
        }
        EXPECT_TRUE(log.Contains(LogLevel::Info, message + ": " + std::to_string(c.type)));
    }
}

TEST_F(ToastTest, NoticesOfBothTypesShowTogetherAndASecondOneOverwritesTheFirst) {
    Show("Invalid Input", 0);
    Show("WITHDRAW SUCCESSFUL!", 1);
    // The strip has one text, so this replaces "Invalid Input" at once instead of queueing behind
    // it. The box keeps its own message.
    Show("*Name is already exist.", 0);
    EXPECT_TRUE(StripUp());
    EXPECT_TRUE(BoxUp());
    EXPECT_EQ(StripText(), "*Name is already exist.");
    EXPECT_EQ(BoxText(), "WITHDRAW SUCCESSFUL!");
}

TEST_F(ToastTest, TheStripClosesItselfAfterThreeSecondsEvenWhileTheGameIsPaused) {
    // With the time scale at 0 scaled time stands still, so the strip can close only if it counts
    // unscaled time.
    engine->SetTimeScale(0);
    Show("first", 0);
    Frames(120);
    Show("second", 0);  // two seconds in: the new message gets its full three
    // At 60 frames a second the three seconds are 180 frames, so the checks fall at 175 and 185.
    // Had the first message's timer kept running, the strip would have closed 60 frames into this
    // wait.
    Frames(175);
    EXPECT_TRUE(StripUp()) << "three seconds from the second message have not passed";
    EXPECT_EQ(StripText(), "second");
    Frames(10);
    EXPECT_FALSE(StripUp());
    // Shown again later, it counts from the new showing.
    Show("third", 0);
    Frames(175);
    EXPECT_TRUE(StripUp());
    Frames(10);
    EXPECT_FALSE(StripUp());
}

TEST_F(ToastTest, TheBoxStaysUntilItsOwnControlClosesItAndHoldsThePressesMeantForTheGame) {
    Show("WITHDRAW SUCCESSFUL!", 1);
    // Ten seconds, well beyond the three after which the strip would have closed.
    Frames(600);
    EXPECT_TRUE(BoxUp()) << "the box has no timer";
    Tap("Notices/Popup Box/Panel/Message");
    EXPECT_TRUE(BoxUp()) << "only its control closes it";
    EXPECT_EQ(gameClicks, 0) << "the box's backdrop holds the press";
    Tap("Notices/Popup Box/Panel/OK");
    EXPECT_FALSE(BoxUp());
    EXPECT_EQ(gameClicks, 0);
    // The same spot as before, but the box is now inactive, so the press lands on the full-screen
    // control beneath.
    Tap("Notices/Popup Box/Panel/OK");
    EXPECT_EQ(gameClicks, 1) << "with the box gone the game has its screen back";
}

TEST_F(ToastTest, TheStripLetsPressesThroughToTheGame) {
    Show("Invalid Input", 0);
    // The strip neither takes the press nor closes because of it: the control beneath the message
    // gets the click.
    Tap("Notices/Toast Strip/Message");
    EXPECT_TRUE(StripUp());
    EXPECT_EQ(gameClicks, 1);
}

}  // namespace
