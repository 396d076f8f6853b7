// A weekly tournament run played in a phone's browser and verified by the native verifier: the
// page enrols with the fee the server credited, plays the run by touch to its time-up, uploads
// its recipe, and the real hoserush-verify on the server's queue plays it again to the score the
// page showed; the page's board then marks it verified. And a run the page loses to a reload.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "replay/verifier_process.hpp"
#include "web/page/page_fixture.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// What `hoserush-verify --build` prints: the build whose runs it plays.
std::string VerifierBuild() {
    std::string out;
    if (FILE* p = popen("'" HOSERUSH_VERIFY_EXE "' --build", "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class PageTournamentTest : public PageTest {
protected:
    // The verifier's key, the fee in one credit (as a rule the operator may set), and the one
    // build whose runs the server takes: the native verifier's.
    std::vector<std::string> ServerFlags() override {
        build_ = VerifierBuild();
        return {"--admin-key-sha256",      kAdminKeySha256, "--credit-rule",
                "Add Zelnar=ZLR:10:200:0", "--run-build",   build_};
    }

    // The verifier over the server's queue until no run is left: its exit status.
    int VerifyAll() {
        const std::string keyFile = (dir_.path() / "operator.key").string();
        std::ofstream(keyFile) << kAdminKey << "\n";
        return VerifierProcess(origin_.substr(0, origin_.size() - 1), keyFile, true).Wait(60s);
    }

    Json Runs(const std::string& status) {
        return client_->Send("GET", "/v1/admin/runs?status=" + status, "", kAdminKey)
            .json.value("runs", Json::array());
    }

    // RANKING, then WEEKLY on the chooser.
    void OpenWeekly(PhonePage& page) {
        ASSERT_TRUE(page.TapButton("Ranking Button"));
        ASSERT_TRUE(page.TapButton("Weekly"));
    }

    // A new player named, the week's fee credited by the server in one call, and the page's
    // enrolment by touch, to the board with PLAY.
    void Enrol(PhonePage& page, const Player& me) {
        ASSERT_NO_FATAL_FAILURE(TypeName(page, "Page Runner"));
        ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
        ASSERT_TRUE(client_->Succeeds(me, "UpdateBalance",
                                      {{"amount", 10}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
        ASSERT_NO_FATAL_FAILURE(OpenWeekly(page));
        ASSERT_TRUE(page.WaitUntil(
            [&] {
                // The board comes at ENROL with its loading line, until the enrolment answers.
                if (page.Button("Play") && page.Probe({{"active", "Board"}}) == true &&
                    page.Probe({{"text", "UI/Tournament/Board/Loading"}}).is_null())
                    return true;
                for (const char* next : {"Next", "Done", "Enrol"})
                    if (auto at = page.Button(next)) {
                        page.Tap(*at);
                        return false;
                    }
                // The enrolment check answered with the balance read before the fee came: back,
                // and again, as a player would.
                if (page.Probe({{"active", "Fee Panel"}}) == true) page.TapButton("Back", 0ms);
                if (page.Button("Ranking Button")) OpenWeekly(page);
                return false;
            },
            60s))
            << "the page never reached the board with PLAY";
        EXPECT_TRUE(page.WaitUntil([&] { return client_->Balance(me, "ZLR") == 0; }, 10s))
            << "the fee was taken";
    }

    // PLAY, or the menu's Play for a level: the start window, closed by a tap, and the game
    // fast-forwarded for the test from then on.
    void Start(PhonePage& page) {
        ASSERT_TRUE(page.TapButton("Play", 30s));
        ASSERT_TRUE(page.WaitUntil(
            [&] {
                return page.Probe({{"active", "Start Window"}}) == true;
            },
            20s));
        page.Tap({195, 500});
        page.Evaluate("window.hoserush.fastForward(8)");
    }

    std::string build_;
};

TEST_F(PageTournamentTest, ARunPlayedInThePageIsVerifiedByTheNativeVerifier) {
    ASSERT_FALSE(build_.empty()) << "hoserush-verify --build printed nothing";
    PhonePage page(*browser_);
    page.Open(origin_);
    Player me = PlayerOf(page);
    ASSERT_NO_FATAL_FAILURE(Enrol(page, me));

    // The run: its own scene, the start window, then the finger until the time is up.
    ASSERT_NO_FATAL_FAILURE(Start(page));
    Hose hose(page, 1);
    hose.Press();
    const bool timeUp = page.WaitUntil(
        [&] {
            if (page.Probe({{"active", "Time Up Window"}}) == true) return true;
            hose.Play(500ms);
            return false;
        },
        150s);
    hose.Lift();
    page.Evaluate("window.hoserush.fastForward(0)");
    ASSERT_TRUE(timeUp) << page.State().dump();
    Json shown = page.Probe({{"text", "UI/Gameplay/Time Up Window/Panel/Score"}});
    ASSERT_TRUE(shown.is_string()) << shown;
    const int score = std::stoi(shown.get<std::string>());
    EXPECT_GT(score, 0) << "the finger put fires out";

    // The upload: the score and the recipe, queued for a verifier.
    ASSERT_TRUE(page.TapButton("Upload"));
    ASSERT_TRUE(page.WaitUntil([&] { return !Runs("queued").empty(); }, 20s)) << "no run queued";
    Json queued = Runs("queued");
    ASSERT_EQ(queued.size(), 1u) << queued.dump();
    EXPECT_EQ(queued[0]["player_id"], me.id);
    EXPECT_EQ(queued[0]["score"], score);
    EXPECT_EQ(queued[0]["build"], build_) << "the page plays the native verifier's build";

    // The native verifier plays the page's recipe to the score the page showed.
    ASSERT_EQ(VerifyAll(), 0);
    Json verified = Runs("verified");
    ASSERT_EQ(verified.size(), 1u)
        << "refused: " << Runs("refused").dump() << " review: " << Runs("review").dump();
    EXPECT_EQ(verified[0]["replayed"], score);
    const std::string runId = verified[0]["run_id"];
    Json board =
        client_->Send("GET", "/v1/leaderboards/PlayerScore?start=0&count=10", "", me.ticket).json;
    ASSERT_EQ(board["entries"].size(), 1u) << board.dump();
    EXPECT_EQ(board["entries"][0]["verified_run_id"], runId);
    EXPECT_EQ(board["entries"][0]["verified_score"], score);
    // What the page recorded: the game's own screen, whatever the phone's, and steps of 1/60 s.
    Json recipe =
        client_->Send("GET", "/v1/tournament-runs/" + runId + "/recipe", "", me.ticket).json;
    ASSERT_TRUE(recipe.contains("recipe")) << recipe.dump();
    EXPECT_EQ(recipe["recipe"]["screen"], Json::array({540, 960}));
    EXPECT_DOUBLE_EQ(recipe["recipe"]["frameTime"].get<double>(), 1.0 / 60);
    EXPECT_EQ(recipe["recipe"]["build"], build_);

    // The page's board, open since the upload, sees the verdict in its next reads.
    const std::string line = "Your run: " + std::to_string(score) + " - verified";
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"text", "UI/Tournament/Board/Your Run"}}) == line;
        },
        20s))
        << page.Probe({{"text", "UI/Tournament/Board/Your Run"}});
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"text", "UI/Tournament/Board/List/Page Runner1/Verified/Score"}}) ==
                   std::to_string(score);
        },
        10s))
        << "the player's row carries the verified mark with the run's score";
    EXPECT_TRUE(page.Button("Watch").has_value()) << "a run of the page's own build can be watched";
}

// A run cut short by a reload (a phone's browser also drops a tab kept in the background) is
// over: the same player at the menu, and the level played next is a level again, won with its
// window and its coins, rather than a part of a run that has no timer any more.
TEST_F(PageTournamentTest, AReloadDuringARunEndsItAndTheNextLevelIsALevelAgain) {
    PhonePage page(*browser_);
    page.Open(origin_);
    Player me = PlayerOf(page);
    ASSERT_NO_FATAL_FAILURE(Enrol(page, me));
    ASSERT_NO_FATAL_FAILURE(Start(page));
    Hose hose(page, 1);
    hose.Press();
    hose.Play(3s);
    hose.Lift();
    ASSERT_EQ(page.Probe({{"active", "Time Up Window"}}), false);
    // The run's flag has reached IndexedDB, as it would have when a browser drops the tab.
    ASSERT_TRUE(page.WaitUntil(
        [&] { return page.Evaluate("window.hoserush.storage.idle()") == true; }, 5s));
    page.Reload();
    EXPECT_EQ(PlayerOf(page).id, me.id);

    const int coins = page.State()["coins"];
    ASSERT_NO_FATAL_FAILURE(Start(page));
    hose.Press();
    const Outcome outcome = hose.Play(90s);
    hose.Lift();
    ASSERT_EQ(outcome, Outcome::Won) << page.State().dump();
    EXPECT_TRUE(page.WaitUntil([&] { return page.State()["coins"] == coins + 250; }, 10s))
        << "the win's coins: " << page.State().dump();
    EXPECT_TRUE(Runs("queued").empty()) << "a run cut short is never uploaded";
}

}  // namespace
}  // namespace hrtest
