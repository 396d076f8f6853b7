// The game in a phone's browser, played by touch alone: headless Chromium with a phone's view and
// touch screen on the page that a real hoserush-server serves from the built <build>/web and
// answers as its backend (a SQLite file in a temporary folder). The page is pressed only through
// the DevTools protocol's touch events and the keyboard's text; what the game shows is read
// through its probe, what the server knows through its API with the ticket the page's own login
// received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "web/page/page_fixture.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// One walk through a new player's first minutes, started once for its length: a WebGL2 page,
// a login, a name typed on the phone's keyboard, sound from the first touch's end, and the first
// level won by touch, with a second finger taking the drag over and the phone turned on the way.
TEST_F(PageTest, ANewPlayerNamesThemselvesAndWinsTheFirstLevelByTouch) {
    PhonePage page(*browser_);
    page.Open(origin_);

    EXPECT_EQ(page.Evaluate("window.hoserush.webgl2"), true);
    EXPECT_EQ(page.Evaluate("document.getElementById('canvas').getContext('webgl2') instanceof "
                            "WebGL2RenderingContext"),
              true)
        << "the game draws on a WebGL2 context";
    Json state = page.State();
    EXPECT_EQ(state["css"], Json::array({390, 844}));
    EXPECT_EQ(state["drawable"], Json::array({1170, 2532})) << "sharp at three device pixels";

    Player me = PlayerOf(page);
    EXPECT_TRUE(DisplayName(me).is_null());
    EXPECT_NE(page.Evaluate("window.hoserush.audio.state()"), "running")
        << "no sound before a gesture";
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Hose Tester"));
    EXPECT_EQ(page.Evaluate("window.hoserush.audio.state()"), "running")
        << "the first touch's end unlocks the sound";
    EXPECT_TRUE(page.WaitUntil([&] { return DisplayName(me) == "Hose Tester"; }, 10s))
        << "the server knows the name: " << DisplayName(me);
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));

    const std::int64_t tokens = client_->Balance(me, "ZLR");
    ASSERT_TRUE(page.TapButton("Play"));
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Start Window"}}) == true;
        },
        10s));

    auto target = [&] { return PointOf(page.Probe({{"target", 1}})); };
    auto moved = [&](std::optional<CssPoint> before) {
        std::optional<CssPoint> now = target();
        return before && now && Distance(*before, *now) > 2;
    };
    page.Tap({195, 500});
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Start Window"}}) == false;
        },
        10s))
        << "a tap closes the start window";

    // The phone turned to landscape and back: the picture follows, the level goes on and a drag
    // still aims.
    for (auto [w, h] : {std::pair{844, 390}, std::pair{390, 844}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        page.Turn(w, h);
        EXPECT_TRUE(page.WaitUntil(
            [&] {
                Json s = page.State();
                return s["css"] == Json::array({w, h}) &&
                       s["drawable"] ==
                           Json::array({w * PhonePage::kPixelRatio, h * PhonePage::kPixelRatio});
            },
            5s))
            << "the picture follows the turn: " << page.State().dump();
        EXPECT_TRUE(page.DrawsFrames(10)) << "the game goes on turned";
        CssPoint middle{w / 2.0, h / 2.0};
        page.Touch("touchStart", {{1, middle}});
        page.DrawsFrames(5);
        std::optional<CssPoint> before = target();
        page.Touch("touchMove", {{1, {middle.x, middle.y - 20}}});
        EXPECT_TRUE(page.WaitUntil([&] { return moved(before); }, 3s)) << "a drag aims";
        page.Touch("touchEnd", {});
    }
    ASSERT_EQ(page.Probe({{"active", "Win Window"}}), false);
    ASSERT_EQ(page.Probe({{"active", "Lose Window"}}), false);

    // The first finger aims; a second one down, and moving, changes nothing; once the first
    // lifts, the second one's moves aim.
    CssPoint one{195, 500}, two{120, 640};
    page.Touch("touchStart", {{1, one}});
    ASSERT_TRUE(page.WaitUntil([&] { return target().has_value(); }, 10s)) << "no aim shown";
    std::optional<CssPoint> before = target();
    page.Touch("touchMove", {{1, {one.x, one.y - 30}}});
    EXPECT_TRUE(page.WaitUntil([&] { return moved(before); }, 3s)) << "the first finger aims";
    one.y -= 30;
    page.DrawsFrames(10);
    before = target();
    page.Touch("touchStart", {{1, one}, {2, two}});
    page.Touch("touchMove", {{1, one}, {2, {two.x + 40, two.y - 40}}});
    two = {two.x + 40, two.y - 40};
    page.DrawsFrames(15);
    EXPECT_FALSE(moved(before)) << "a second finger, down and moving, leaves the aim";
    page.Touch("touchEnd", {{1, one}});  // the first finger lifts, the second stays
    page.DrawsFrames(10);
    EXPECT_FALSE(moved(before)) << "the hand-over itself makes no jump";
    page.Touch("touchMove", {{2, {two.x - 30, two.y + 20}}});
    two = {two.x - 30, two.y + 20};
    EXPECT_TRUE(page.WaitUntil([&] { return moved(before); }, 3s))
        << "the second finger took the drag over";

    // The rest of the level, played by the second finger.
    Hose hose(page, 2);
    hose.Hold(two);
    Outcome outcome = hose.Play(120s);
    hose.Lift();
    ASSERT_EQ(outcome, Outcome::Won) << page.State().dump();

    EXPECT_EQ(page.State()["coins"], 250) << "the win's coins";
    EXPECT_TRUE(page.WaitUntil([&] { return client_->Balance(me, "ZLR") > tokens; }, 10s))
        << "the server credits the level's token";
    const std::int64_t after = client_->Balance(me, "ZLR");
    EXPECT_TRUE(page.WaitUntil([&] { return page.State()["zlr"] == after; }, 10s))
        << "the page shows the server's balance: " << page.State().dump();
}

// A tab hidden and shown again pauses the level and its sound and resumes them; the sound toggle
// silences the page; a reload is the same device and player, with the server's balances.
TEST_F(PageTest, AHiddenTabPausesAndAReloadKeepsThePlayerAndTheBalances) {
    PhonePage page(*browser_);
    page.Open(origin_);
    Player me = PlayerOf(page);
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Reload Tester"));
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    ASSERT_TRUE(page.TapButton("Play"));
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Start Window"}}) == true;
        },
        10s));
    page.Tap({195, 500});
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Start Window"}}) == false;
        },
        10s));

    auto seconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    page.SetHidden(true);
    EXPECT_TRUE(
        page.WaitUntil([&] { return page.Evaluate("document.visibilityState") == "hidden"; }, 5s));
    EXPECT_TRUE(page.WaitUntil([&] { return page.State()["paused"] == true; }, 5s));
    EXPECT_NE(page.Evaluate("window.hoserush.audio.state()"), "running")
        << "a hidden tab is silent";
    const double hiddenAt = page.State()["time"];
    browser_->Pump(2s);
    EXPECT_EQ(page.State()["time"], hiddenAt) << "a hidden level stands still";
    page.SetHidden(false);
    const double shownAt = seconds();
    EXPECT_TRUE(
        page.WaitUntil([&] { return page.Evaluate("document.visibilityState") == "visible"; }, 5s));
    EXPECT_TRUE(page.WaitUntil([&] { return page.State()["paused"] == false; }, 5s));
    EXPECT_TRUE(page.DrawsFrames(10)) << "the level plays again";
    const double played = page.State()["time"].get<double>() - hiddenAt;
    EXPECT_LT(played, seconds() - shownAt + 0.25) << "the time away is no time played";
    EXPECT_TRUE(page.WaitUntil(
        [&] { return page.Evaluate("window.hoserush.audio.state()") == "running"; }, 5s))
        << "and its sound again";

    // The settings' sound toggle: off, the page's sound goes quiet; on, it is back at full.
    ASSERT_TRUE(page.TapButton("Settings Button"));
    for (int volume : {0, 1}) {
        ASSERT_TRUE(page.TapButton("Sound"));
        EXPECT_TRUE(page.WaitUntil(
            [&] { return page.Evaluate("window.hoserush.audio.volume()") == volume; }, 5s))
            << "volume " << volume;
    }
    ASSERT_TRUE(page.TapButton("Close"));

    // Balances the server holds: sats from the wheel, tokens from levels.
    ASSERT_TRUE(client_->Succeeds(me, "UpdateBalance",
                                  {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
    const std::int64_t tokens = client_->Balance(me, "ZLR");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client_->Succeeds(me, "UpdateBalance",
                                      {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
    // What the game wrote (the device, the player's name) has reached IndexedDB.
    ASSERT_TRUE(page.WaitUntil(
        [&] { return page.Evaluate("window.hoserush.storage.idle()") == true; }, 5s));
    page.Reload();
    Player again = PlayerOf(page);
    EXPECT_EQ(again.id, me.id) << "the same device logs the same player in";
    EXPECT_EQ(DisplayName(again), "Reload Tester");
    EXPECT_EQ(client_->Balance(again, "BTC"), 100);
    EXPECT_EQ(client_->Balance(again, "ZLR"), tokens + 3);
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            Json s = page.State();
            return s["btc"] == 100 && s["zlr"] == tokens + 3;
        },
        10s))
        << "the page shows the server's balances: " << page.State().dump();
    page.DrawsFrames(60);
    EXPECT_EQ(page.Probe({{"active", "User Name Panel"}}), false)
        << "a named player is not asked again";
}

// A share where the browser has no share sheet (Chromium on Linux has no navigator.share) is
// copied to the clipboard through navigator.clipboard, which takes it only inside the touch that
// asked for it: the game reads the touch a frame later, and its call waits for a touch's end.
TEST_F(PageTest, AShareWithoutAShareSheetIsCopiedToTheClipboardWithinTheTouch) {
    PhonePage page(*browser_);
    browser_->Send(
        "Browser.grantPermissions",
        {{"permissions", Json::array({"clipboardReadWrite", "clipboardSanitizedWrite"})}});
    page.Open(origin_);
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Share Tester"));
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    EXPECT_EQ(page.Evaluate("typeof navigator.share"), "undefined");
    ASSERT_TRUE(page.TapButton("Share Button"));
    ASSERT_TRUE(page.TapButton("Share"));
    Json copied;
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            copied = page.Evaluate("navigator.clipboard.readText()");
            return copied.is_string() && !copied.get<std::string>().empty();
        },
        5s));
    ASSERT_TRUE(copied.is_string());
    EXPECT_EQ(copied.get<std::string>().rfind("Hello, This is Hoserush\n\nhttps://", 0), 0u)
        << copied;
}

}  // namespace
}  // namespace hrtest
