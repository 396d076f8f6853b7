// The advert controller on the engine's test-mode network, in a headless game scene.
#include "platform/ads.hpp"
#include "platform/test_mode_ads.hpp"
#include "shell/ads_controller.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// The tests check two records of a run: the log lines the controller writes and the notices the
// engine raises. Open must come first in each test, since it builds the scene that holds the
// controller.
class AdsControllerTest : public hr::test::GameFixture {
protected:
    LogCapture log;
    std::vector<std::string> notes;
    Subscription noted;

    // The game scene holds one controller with short ad unit ids.
    void Open(const json& settings) {
        WriteFile("settings.json", settings.dump());
        WriteScene("game.json", json::parse(R"({"objects": [{"name": "Ads", "components": [
            {"type": "AdsController", "_androidAdUnitIdInterstatial": "I",
             "_androidAdUnitIdReward": "R"}]}]})"));
        Start();
        // Subscribes after Start, which provides the engine, and before LoadGame, so that notices
        // raised while the scene loads are caught too. The frame number goes in front of each one,
        // so a comparison such as "61 advert show failed: I (NotInitialized)" also fixes when it
        // happened.
        noted = engine->notable().Subscribe([this](const std::string& k, const std::string& d) {
            notes.push_back(std::to_string(engine->time().frameCount) + " " + k + ": " + d);
        });
        ASSERT_TRUE(LoadGame());
    }
    // The controller's lines (without the network's prefix) and the rewarded-advert line.
    std::vector<std::string> AdLines() {
        const std::string prefix = "[Hoserush Ads] ";
        std::vector<std::string> out;
        // Keeps lines that begin with the prefix, with the prefix cut off, and the rewarded-advert
        // line, which carries no prefix and so has to match whole. Other lines are dropped.
        for (auto& l : log.Lines())
            if (l.text.rfind(prefix, 0) == 0)
                out.push_back(l.text.substr(prefix.size()));
            else if (l.text == "This Regiion is for the Rewarded Ad")
                out.push_back(l.text);
        // Emptying the log makes each call return only what was written since the call before. A
        // test can therefore also call this just to discard lines.
        log.Clear();
        return out;
    }
    AdsController* Controller() { return AdsController::Instance.Get(); }
};

// The id has seven digits, the form that the error text in the failed initialisation test asks
// for.
const json kSettings = {{"ads", {{"gameId", "1234567"}}}};

TEST_F(AdsControllerTest, LoadsBothAtStartShowsOnRequestAndLoadsTheNextAtEachShow) {
    Open(kSettings);
    ASSERT_EQ(Controller(), Get<AdsController>("Ads"));
    Frames(31);
    // The comparison is exact, so order counts: no load is requested until initialisation is
    // complete. Only the interstitial has a "loading started" line.
    EXPECT_EQ(AdLines(), (std::vector<std::string>{"initialization complete", "load requested: I",
                                                   "loading started: I", "load requested: R",
                                                   "loaded: I", "loaded: R"}));

    // Two level ends in a row: each show asks for the next advert, so both are shown.
    for (int round = 0; round < 2; ++round) {
        // A show takes effect on the frame after the call. Called at frame 31, it is expected to
        // start at 32 and to complete and close at 32 + 119 = 151, which is the last of the 120
        // frames run below.
        uint64_t shownAt = engine->time().frameCount + 1;
        Controller()->ShowAdInterstatial();
        Frames(120);
        // The next load is requested in the same call as the show, ahead of "show started", and
        // finishes while the current advert is still on screen. That is what lets the second round
        // succeed.
        EXPECT_EQ(AdLines(), (std::vector<std::string>{"show requested: I", "load requested: I",
                                                       "loading started: I", "show started: I",
                                                       "loaded: I", "show complete: I Completed"}))
            << "round " << round;
        EXPECT_EQ(notes,
                  (std::vector<std::string>{std::to_string(shownAt) + " advert shown: I",
                                            std::to_string(shownAt + 119) + " advert complete: I",
                                            std::to_string(shownAt + 119) + " advert closed: I"}))
            << "a headless advert is on screen for 120 frames, then closes";
        // AdLines clears only the log. Without this the second round would compare against six
        // notices instead of three.
        notes.clear();
    }

    Controller()->ShowRewardAd();
    Frames(120);
    // The line for the rewarded advert comes only after the show has completed, not when it is
    // requested or starts.
    EXPECT_EQ(AdLines(),
              (std::vector<std::string>{"show requested: R", "load requested: R", "show started: R",
                                        "loaded: R", "show complete: R Completed",
                                        "This Regiion is for the Rewarded Ad"}));
}

TEST_F(AdsControllerTest, WhereAdvertsAreNotSupportedNothingLoadsAndShowsOnlyFail) {
    // The game id is valid here, so the "supported" setting alone accounts for the failures.
    Open({{"ads", {{"gameId", "1234567"}, {"supported", false}}}});
    Frames(60);
    EXPECT_TRUE(AdLines().empty()) << "no initialisation is even tried";
    Controller()->ShowAdInterstatial();
    Controller()->ShowRewardAd();
    Frames(60);
    // Both shows and both loads are requested before the first failure appears, so failures arrive
    // on a later frame and not inside the calls. Both loads are requested, but a load failure line
    // is expected for R only.
    EXPECT_EQ(
        AdLines(),
        (std::vector<std::string>{
            "show requested: I", "load requested: I", "show requested: R", "load requested: R",
            "show failed I: NotInitialized - the ad network is not initialised",
            "show failed R: NotInitialized - the ad network is not initialised",
            "failed to load R, InitializeFailed - the ad network is not initialised"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"61 advert show failed: I (NotInitialized)",
                                               "61 advert show failed: R (NotInitialized)"}));
}

TEST_F(AdsControllerTest, AFailedInitialisationIsLoggedOnceAndNotRetried) {
    Open({{"ads", {{"gameId", "12-4567"}}}});
    Frames(200);
    // After 200 frames there is still this one line: no second attempt, and no load request,
    // because loads wait for a successful initialisation.
    EXPECT_EQ(AdLines(), (std::vector<std::string>{
                             "initialization failed: InvalidArgument - game id '12-4567' is "
                             "not a seven-digit number"}));
    EXPECT_FALSE(AdNetwork::Of(*engine).isInitialized());
}

TEST_F(AdsControllerTest, AShowBeforeTheFirstLoadFailsAndTheNextShowHasItsAdvert) {
    Open(kSettings);
    // Two frames are too few for the first load to finish, so the show below finds no advert
    // ready.
    Frames(2);
    Controller()->ShowAdInterstatial();
    Frames(40);
    std::vector<std::string> lines = AdLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "show failed I: NotReady - I is not loaded"),
              lines.end());
    Controller()->ShowAdInterstatial();
    Frames(1);
    // The show and load requests are logged before it, so the start is looked for at the end of
    // the list.
    EXPECT_EQ(AdLines().back(), "show started: I");
}

TEST_F(AdsControllerTest, AReloadedSceneFindsTheNetworkReadyAndTheAdvertsLoadedBefore) {
    Open(kSettings);
    Frames(31);
    AdLines();
    Controller()->ShowAdInterstatial();  // its next interstitial is loading during the reload
    // Leaves the advert on screen and the next load unfinished when the scene is replaced.
    Frames(5);
    // Remembers the id and not the pointer, because the first controller is gone after the reload
    // and its address could be used again.
    uint64_t first = Controller()->InstanceId();
    engine->LoadScene(1);
    Frames(1);
    ASSERT_NE(Controller(), nullptr);
    EXPECT_NE(Controller()->InstanceId(), first) << "the newest controller is the instance";
    // With the 6 frames before it this makes 156 since the show, past the 120 an advert stays up,
    // so the rewarded show further down is not blocked by it.
    Frames(150);
    std::vector<std::string> lines = AdLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "initialization complete"), 0)
        << "initialised once per run";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "loaded: I"), 0)
        << "the first controller's load answers nobody once it is gone";
    // The load begun by the first controller still finished: what is loaded belongs to the
    // network, which outlives the scene.
    EXPECT_TRUE(static_cast<TestModeAdNetwork&>(AdNetwork::Of(*engine)).IsLoaded("I"));
    Controller()->ShowRewardAd();
    Frames(1);
    // The rewarded advert started one frame ago and is still up. The interstitial is loaded, as
    // checked above, so the refusal has to be AlreadyShowing and not NotReady.
    Controller()->ShowAdInterstatial();
    Frames(1);
    lines = AdLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "show started: R"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "show failed I: AlreadyShowing - another "
                         "advert is on screen"),
              1);
}

}  // namespace
