// The test-mode ad network on a bare engine: which notifications come, at which frame, to whom.
#include <gtest/gtest.h>

#include <map>

#include "platform/ads.hpp"
#include "platform/test_mode_ads.hpp"

using namespace hr;

namespace {

// A listener of all three kinds that writes "<frame> <who> <what>" for each notification.
struct Recorder : Object, AdsInitializationListener, AdsLoadListener, AdsShowListener {
    // engine and out must be set before the first notification, since Put follows both pointers
    // unchecked; Play's listener helper and the second test fill them right after construction.
    Engine* engine = nullptr;
    std::string who;
    std::vector<std::string>* out = nullptr;
    void Put(const std::string& what) {
        // The frame is read when the notification arrives, not when the request was made. A step
        // counts its frame before it notifies, so a request made just before step 1 is answered as
        // "1 A initialized".
        out->push_back(std::to_string(engine->time().frameCount) + " " + who + " " + what);
    }
    void OnInitializationComplete() override { Put("initialized"); }
    void OnInitializationFailed(AdsInitializationError e, const std::string&) override {
        Put(std::string("init failed ") + Name(e));
    }
    void OnAdLoaded(const std::string& id) override { Put("loaded " + id); }
    void OnAdFailedToLoad(const std::string& id, AdsLoadError e, const std::string&) override {
        Put("load failed " + id + " " + Name(e));
    }
    void OnShowFailure(const std::string& id, AdsShowError e, const std::string&) override {
        Put("show failed " + id + " " + Name(e));
    }
    void OnShowStart(const std::string& id) override { Put("start " + id); }
    void OnShowClick(const std::string& id) override { Put("click " + id); }
    void OnShowComplete(const std::string& id, AdsShowCompletionState s) override {
        Put("complete " + id + " " + Name(s));
    }
};

// An action the game takes before frame `frame` is stepped: "init <game id>", "load <unit>",
// "show <unit>", "click", "close", "drop" (the listener is destroyed).
struct Action {
    // Matched by equality against frames counted from 1, so an action at 0 or beyond the run's
    // length does not happen. Actions that share a frame run in the order listed.
    uint64_t frame;
    std::string who;
    std::string what;
    std::string arg;
};

struct Case {
    const char* name;
    bool supported;
    bool closedByPlayer;
    std::vector<Action> actions;
    std::vector<std::string> expected;
};

// Runs one case on a new engine, so no load or listener carries over to the next. Requests go out
// between steps, and the answers land in one list, which makes the relative order of listener
// lines, closed lines and close results part of what is compared.
std::vector<std::string> Play(const Case& c, uint64_t frames) {
    Engine engine;
    TestModeAdSettings settings;  // initialise 1 frame, load 30, show 120, countdown 5 s
    settings.supported = c.supported;
    auto& network = static_cast<TestModeAdNetwork&>(
        engine.AddSystem<AdNetwork>(std::make_unique<TestModeAdNetwork>(engine, settings)));
    network.SetClosedByPlayer(c.closedByPlayer);
    std::vector<std::string> seen;
    // The closing is announced on the engine's notable channel, not to a listener, so its line
    // carries no name and still comes when the show's listener has been dropped.
    Subscription closed =
        engine.notable().Subscribe([&](const std::string& k, const std::string& d) {
            if (k == "advert closed")
                seen.push_back(std::to_string(engine.time().frameCount) + " closed " + d);
        });
    std::map<std::string, std::unique_ptr<Recorder>> listeners;
    // Makes a listener on first mention and returns the same one for that name afterwards. r is a
    // reference into the map, so assigning to it stores the new Recorder; after a drop the entry
    // holds null.
    auto listener = [&](const std::string& who) {
        auto& r = listeners[who];
        if (!r) {
            r = std::make_unique<Recorder>();
            r->engine = &engine;
            r->who = who;
            r->out = &seen;
        }
        return r.get();
    };
    for (uint64_t f = 1; f <= frames; ++f) {
        for (const Action& a : c.actions) {
            if (a.frame != f) continue;
            // Between steps the engine's frame count is still f - 1, so the close line is stamped
            // with f, to match the lines the coming step writes.
            if (a.what == "init")
                network.Initialize(a.arg, true, listener(a.who));
            else if (a.what == "load")
                network.Load(a.arg, listener(a.who));
            else if (a.what == "show")
                network.Show(a.arg, listener(a.who));
            else if (a.what == "click")
                network.Click();
            else if (a.what == "close")
                seen.push_back(std::to_string(f) + (network.Close() ? " close" : " close refused"));
            else if (a.what == "drop")
                listeners[a.who].reset();
        }
        engine.Step(1.0 / 60);
    }
    return seen;
}

// Each wait counts the frame stepped right after the request. A load at 5 takes 30 steps, 5 to 34,
// and lands at 34; a show at 40 completes after 120, at 40 + 120 - 1 = 159, with the closed line
// after the completion. Refusals skip the wait and come in the very next step. In the window case
// frame 200 is 160 steps after the show, about 2.7 of the 5 seconds, so Close is refused; at 345
// it is accepted and the completion follows in that frame.
TEST(TestModeAdNetworkTest, NotificationsComeInOrderAtTheirFrames) {
    // An action "at frame f" is taken just before frame f is stepped.
    const std::vector<Case> cases = {
        {"a loaded advert shows, completes after its frames and closes",
         true,
         false,
         {{1, "A", "init", "1234567"}, {5, "A", "load", "I"}, {40, "A", "show", "I"}},
         {"1 A initialized", "34 A loaded I", "40 A start I", "159 A complete I Completed",
          "159 closed I"}},
        {"a show before its advert has loaded fails; the load still lands",
         true,
         false,
         {{1, "A", "init", "1234567"}, {5, "A", "load", "I"}, {10, "A", "show", "I"}},
         {"1 A initialized", "10 A show failed I NotReady", "34 A loaded I"}},
        {"where adverts are not supported nothing initialises, loads or shows",
         false,
         false,
         {{1, "A", "init", "1234567"}, {5, "A", "load", "I"}, {6, "A", "show", "I"}},
         {"1 A init failed InternalError", "5 A load failed I InitializeFailed",
          "6 A show failed I NotInitialized"}},
        {"a game id that is not seven digits fails initialisation",
         true,
         false,
         {{1, "A", "init", "12345"}, {3, "A", "load", "I"}},
         {"1 A init failed InvalidArgument", "3 A load failed I InitializeFailed"}},
        {"one load serves one show; a second show meanwhile finds the screen taken",
         true,
         false,
         {{1, "A", "init", "1234567"},
          {2, "A", "load", "I"},
          {40, "A", "show", "I"},
          {45, "A", "show", "I"},
          {50, "A", "click", ""},
          {170, "A", "show", "I"},
          {171, "A", "show", ""}},
         {"1 A initialized", "31 A loaded I", "40 A start I", "45 A show failed I AlreadyShowing",
          "50 A click I", "159 A complete I Completed", "159 closed I",
          "170 A show failed I NotReady", "171 A show failed  InvalidArgument"}},
        {"a listener destroyed before its answer hears nothing; its advert stays loaded",
         true,
         false,
         {{1, "A", "init", "1234567"},
          {2, "A", "load", "I"},
          {10, "A", "drop", ""},
          {40, "B", "show", "I"},
          {41, "B", "drop", ""}},
         {"1 A initialized", "40 B start I", "159 closed I"}},
        {"in a window the advert waits for the player, who may close it after the countdown",
         true,
         true,
         {{1, "A", "init", "1234567"},
          {2, "A", "load", "I"},
          {40, "A", "show", "I"},
          {200, "A", "close", ""},
          {345, "A", "close", ""}},
         {"1 A initialized", "31 A loaded I", "40 A start I", "200 close refused", "345 close",
          "345 A complete I Completed", "345 closed I"}},
    };
    for (const Case& c : cases) {
        // The countdown runs 5 real seconds from the show: the close control works from frame 340.
        EXPECT_EQ(Play(c, 400), c.expected) << c.name;
    }
}

// Time scale 0 stops game time, so a countdown tied to it would not end and the player could not
// close the advert.
TEST(TestModeAdNetworkTest, TheCountdownRunsOnRealTimeWhileTheGameIsFrozen) {
    Engine engine;
    auto& network = static_cast<TestModeAdNetwork&>(engine.AddSystem<AdNetwork>(
        std::make_unique<TestModeAdNetwork>(engine, TestModeAdSettings{})));
    network.SetClosedByPlayer(true);
    Recorder r;
    std::vector<std::string> seen;
    r.engine = &engine;
    r.who = "A";
    r.out = &seen;
    network.Initialize("1234567", true, &r);
    engine.Step(1.0 / 60);
    network.Load("R", &r);
    for (int i = 0; i < 30; ++i) engine.Step(1.0 / 60);
    ASSERT_TRUE(network.IsLoaded("R"));
    engine.SetTimeScale(0);
    network.Show("R", &r);
    engine.Step(1.0 / 60);
    ASSERT_NE(network.showing(), nullptr);
    EXPECT_NEAR(network.SecondsUntilClosable(), 5 - 1.0 / 60, 1e-9);
    // With the step already taken this makes 301 frames, just over 5 seconds, so the remainder
    // must stop at exactly 0 and not go negative.
    for (int i = 0; i < 300; ++i) engine.Step(1.0 / 60);
    EXPECT_EQ(network.SecondsUntilClosable(), 0) << "a paused game does not hold the advert";
    EXPECT_TRUE(network.Close());
    // Close only accepts the request; the completion reaches the listener in this step, so the
    // frame count read below is the one it was written with.
    engine.Step(1.0 / 60);
    EXPECT_EQ(network.showing(), nullptr);
    EXPECT_EQ(seen.back(), std::to_string(engine.time().frameCount) + " A complete R Completed");
}

}  // namespace
