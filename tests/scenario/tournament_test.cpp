// A whole weekly tournament of the shipped game against the real server, whose clock the test
// moves: the tutorial, the fee panel, the enrol panel, the enrolment and its fee, a bot's run of
// 120 seconds, the time-up panel and the upload, the board, the end of the week, the prize and
// the new week's empty board. Every press is a finger's press on a control it can reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/bot.hpp"
#include "app/in_process_transport.hpp"
#include "app/session.hpp"
#include "backend/backend_client.hpp"
#include "platform/curl_transport.hpp"
#include "platform/device_clock.hpp"
#include "platform/device_id.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"
#include "replay/verifier_process.hpp"
#include "server/tests/support.hpp"
#include "support/settle.hpp"
#include "tournament/leaderboard_ui.hpp"

using namespace hr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using hrtest::kAdminKey;
using hrtest::kAdminKeySha256;

namespace {

enum class Route { Http, InProcess };
void PrintTo(Route route, std::ostream* os) {
    *os << (route == Route::Http ? "Http" : "InProcess");
}

// Passes requests on and counts the backend functions called, by name.
class CallCount : public Transport {
public:
    explicit CallCount(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
    void Start(uint64_t id, HttpRequest request) override {
        const std::string functions = "/v1/functions/";
        if (auto at = request.url.find(functions); at != std::string::npos)
            called.push_back(request.url.substr(at + functions.size()));
        inner_->Start(id, std::move(request));
    }
    std::vector<Answer> Collect() override { return inner_->Collect(); }
    std::size_t Waiting() const override { return inner_->Waiting(); }
    size_t Count(const std::string& name) const {
        return size_t(std::count(called.begin(), called.end(), name));
    }
    std::vector<std::string> called;

private:
    std::unique_ptr<Transport> inner_;
};

// The shipped game on a headless engine whose backend is the test server.
class Game {
public:
    Game(hrtest::TestServer& server, Route route, const fs::path& data, uint64_t seed) {
        EngineOptions o;
        o.seed = seed;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        std::unique_ptr<Transport> transport;
        if (route == Route::Http)
            transport = std::make_unique<CurlTransport>();
        else
            transport = std::make_unique<InProcessTransport>(
                server.server(), base, [this] { return engine->time().frameCount; }, 2);
        auto counted = std::make_unique<CallCount>(std::move(transport));
        calls = counted.get();
        http = &HttpClient::Install(*engine, std::move(counted));
        BackendClient::Install(*engine, *http, base);
        notes_ = engine->notable().Subscribe(
            [this](const std::string& kind, const std::string&) { notes.push_back(kind); });
    }
    ~Game() {
        notes_.Reset();
        engine.reset();
    }

    void Step() {
        engine->Step(1.0 / 60);
        // Over loopback the answers come from the server's threads: give them a moment.
        if (http->inFlight() > 0) std::this_thread::sleep_for(100us);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Step();
    }
    // Frames until nothing is in flight for a few frames running; the wall-clock bound only
    // turns a hang into a failure.
    bool Settle() { return hrtest::SettleHttp(*engine, *http, 100us); }
    // A finger's press and release on the control of that name that it can reach.
    void Tap(const std::string& name) {
        std::optional<Vec2> at = FindButtonCentre(*engine, name);
        ASSERT_TRUE(at.has_value()) << "no '" << name << "' a finger can press";
        engine->input().PointerDown(5, *at);
        engine->input().PointerUp(5, *at);
        Frames(1);
    }
    // The menu's RANKING, then the weekly tournament on the panel it opens.
    void OpenWeekly() {
        Tap("Ranking Button");
        Tap("Weekly");
    }
    bool Shown(const std::string& path) const {
        GameObject* o = engine->Find(path);
        return o && o->activeInHierarchy();
    }
    std::string TextOf(const std::string& path) const {
        GameObject* o = engine->Find(path);
        Text* t = o ? o->GetComponent<Text>() : nullptr;
        return t ? t->text : "<no text at " + path + ">";
    }
    size_t Noted(const std::string& kind) const {
        return size_t(std::count(notes.begin(), notes.end(), kind));
    }

    std::unique_ptr<Engine> engine;
    HttpClient* http = nullptr;
    CallCount* calls = nullptr;
    std::vector<std::string> notes;

private:
    Subscription notes_;
};

const char* kScreen = "UI/Tournament";
const char* kTutorial = "UI/Tournament/Tutorial";
const char* kFeePanel = "UI/Tournament/Fee Panel";
const char* kEnrolPanel = "UI/Tournament/Enrol Panel";
const char* kBoard = "UI/Tournament/Board";
const char* kList = "UI/Tournament/Board/List";
const char* kLoading = "UI/Tournament/Board/Loading";
const char* kRunTimer = "UI/Gameplay/Run Timer";
const char* kTimeUp = "UI/Gameplay/Time Up Window";

class TournamentScenario : public ::testing::TestWithParam<Route> {
protected:
    // Its clock stands at Wednesday 2025-03-05 10:00 UTC; the week ends on Monday 03-10.
    // The prizes go to verified runs: the game sends its run's recipe, a real verifier plays it.
    hrtest::TestServer server{[](hrtest::Settings& s) { s.admin_key_sha256 = kAdminKeySha256; }};
    hrtest::TempDir dir;

    // The verifier's run over the server's queue, to its end.
    int VerifyAll() {
        const std::string keyFile = (dir.path() / "operator.key").string();
        std::ofstream(keyFile) << kAdminKey << "\n";
        return hrtest::VerifierProcess(server.server().BaseUrl(), keyFile, true).Wait();
    }

    void Credit(const hrtest::Player& p, int tokens) {
        for (int i = 0; i < tokens; ++i)
            ASSERT_TRUE(server.client().Succeeds(
                p, "UpdateBalance", {{"symbol", "ZLR"}, {"amount", 1}, {"type", "Add Zelnar"}}));
    }
    std::int64_t Ledger(const hrtest::Player& p, const std::string& reason) {
        return server.Scalar("SELECT COUNT(*) FROM ledger WHERE player_id = '" + p.id +
                             "' AND reason = '" + reason + "'");
    }
    Json WeeklyBoard(const hrtest::Player& reader) {
        return server.client()
            .Send("GET", "/v1/leaderboards/PlayerScore?start=0&count=50", "", reader.ticket)
            .json;
    }
    // The phone's clock shows the server's time and stands still with it.
    void SetPhoneClock(Game& game) {
        DeviceClock::Of(*game.engine)
            .Pin(std::chrono::floor<std::chrono::seconds>(server.clock().Now()));
    }
};

TEST_P(TournamentScenario, AWeekFromTheTutorialThroughTheRunToThePrizeAndTheNewBoard) {
    auto& client = server.client();
    // A rival ahead on the board who never enrolled: the prize is not his.
    hrtest::Player rival = client.Login("rival");
    client.Send("PUT", "/v1/account/display-name", Json{{"display_name", "Torchy"}}.dump(),
                rival.ticket);
    client.Send("POST", "/v1/statistics",
                Json{{"statistics", {{{"name", "PlayerScore"}, {"value", 100000}}}}}.dump(),
                rival.ticket);
    // The player: named in an earlier run, nine tokens, one short of the fee (the server keeps
    // whole tokens, so short of 10 is at most 9).
    const fs::path data = dir.path() / "player";
    hrtest::Player me = client.Login(LoadOrCreateDeviceId(data));
    client.Send("PUT", "/v1/account/display-name", Json{{"display_name", "Hosemaster"}}.dump(),
                me.ticket);
    Credit(me, 9);
    // Levels won before: each win reports the coin total as the high score, on the same board.
    ASSERT_TRUE(client.Succeeds(me, "UpdateHighScore", {{"amount", 5000}}));

    auto game = std::make_unique<Game>(server, GetParam(), data, 3);
    SetPhoneClock(*game);
    ASSERT_TRUE(game->engine->LoadSceneNow(1));
    ASSERT_TRUE(game->Settle());

    // The first opening: the tutorial's first page only, and no enrolment check.
    game->OpenWeekly();
    ASSERT_TRUE(game->Settle());
    EXPECT_TRUE(game->Shown(std::string(kTutorial) + "/Page 1"));
    EXPECT_FALSE(game->Shown(std::string(kTutorial) + "/Page 2"));
    EXPECT_FALSE(game->Shown(std::string(kTutorial) + "/Page 3"));
    EXPECT_FALSE(game->Shown(kFeePanel));
    EXPECT_FALSE(game->Shown(kEnrolPanel));
    EXPECT_FALSE(game->Shown(kBoard));
    EXPECT_TRUE(game->engine->prefs().HasKey(keys::Tutorial));
    EXPECT_EQ(game->calls->Count("isEnrolledInTournament"), 0u);
    game->Tap("Next");
    EXPECT_TRUE(game->Shown(std::string(kTutorial) + "/Page 2"));
    game->Tap("Next");
    EXPECT_TRUE(game->Shown(std::string(kTutorial) + "/Page 3"));
    game->Tap("Done");
    EXPECT_TRUE(game->Shown(kScreen)) << "the last page leads on to the enrolment check";
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->calls->Count("isEnrolledInTournament"), 1u);
    EXPECT_TRUE(game->Shown(kFeePanel)) << "nine tokens, short of the fee";
    game->Tap("Back");

    // Nine tokens: the fee panel, naming the fee of 10. The screen's token text shows the
    // balance once its delayed read (2 s) is in.
    game->OpenWeekly();
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->calls->Count("isEnrolledInTournament"), 2u);
    game->Frames(125);  // past the delayed read, then its answer
    ASSERT_TRUE(game->Settle());
    EXPECT_TRUE(game->Shown(kFeePanel));
    EXPECT_FALSE(game->Shown(kEnrolPanel));
    EXPECT_EQ(game->TextOf(std::string(kFeePanel) + "/Card/Message"),
              "You Need 10 ZELNARS to Participate in Tournament");
    EXPECT_EQ(game->TextOf("UI/Tournament/Tokens/Value"), "9");
    game->Tap("Back");

    // Exactly the fee. The check answers with the balance the screen read at its opening before,
    // so the enrol panel comes on the opening after the one that read 10.
    Credit(me, 1);
    game->OpenWeekly();
    game->Frames(125);  // past the delayed read, then its answer
    ASSERT_TRUE(game->Settle());
    EXPECT_TRUE(game->Shown(kFeePanel)) << "still the balance of the opening before";
    EXPECT_EQ(game->TextOf("UI/Tournament/Tokens/Value"), "10");
    game->Tap("Back");
    game->OpenWeekly();
    ASSERT_TRUE(game->Settle());
    ASSERT_TRUE(game->Shown(kEnrolPanel));
    EXPECT_FALSE(game->Shown(kFeePanel));
    EXPECT_EQ(game->TextOf(std::string(kEnrolPanel) + "/Card/Message"),
              " The Top Player will get 17000 SATS at the end of tournament");

    // Enrolment: the fee is taken once, and a second enrolment of the week is refused.
    game->Tap("Enrol");
    EXPECT_TRUE(game->Shown(kBoard)) << "the board follows the enrolment, loading";
    EXPECT_FALSE(game->Shown(kEnrolPanel));
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->calls->Count("enrollTournament"), 1u);
    EXPECT_EQ(client.Balance(me, "ZLR"), 0);
    // The game reads the balance back after the enrolment: the menu shows 0.
    EXPECT_FLOAT_EQ(game->engine->prefs().GetFloat(keys::ZLR, -1), 0);
    EXPECT_EQ(game->TextOf("UI/Menu/Header/Zelnar Badge/Value"), "0");
    EXPECT_EQ(Ledger(me, "tournament fee"), 1);
    EXPECT_EQ(server.LedgerSum(me.id, "ZLR"), 0);
    EXPECT_TRUE(client.Call(me, "isEnrolledInTournament")["success"].get<bool>());
    EXPECT_FALSE(client.Succeeds(me, "enrollTournament"));
    EXPECT_EQ(Ledger(me, "tournament fee"), 1);

    // Enrolled: the board (the rival, and the player's coin total), no run yet, and PLAY.
    ASSERT_TRUE(game->Shown(kBoard));
    EXPECT_FALSE(game->Shown(kLoading));
    EXPECT_EQ(game->engine->Find(kList)->children().size(), 2u);
    EXPECT_EQ(game->TextOf("UI/Tournament/Board/Your Run"), "");

    // The run: the bot plays with its finger until the time-up panel comes.
    const size_t firesOutBefore = game->Noted("fire out");
    game->Tap("Play");
    // The server hands out the run; its own game scene loads with the run's seed and starts it.
    // The menu's time runs on while the answer travels: the run's time counts from its scene.
    ASSERT_TRUE(game->Settle());
    const double runStart = game->engine->time().time;
    EXPECT_FALSE(game->Shown(kScreen));
    EXPECT_TRUE(game->Shown(kRunTimer));
    EXPECT_EQ(game->engine->prefs().GetInt(keys::IsInTournament, 0), 1);
    BotDriver bot;
    for (int frame = 0; frame < 130 * 60 && !game->Shown(kTimeUp); ++frame) {
        bot.BeforeFrame(*game->engine);
        game->Step();
    }
    bot.LetGo(*game->engine);
    ASSERT_TRUE(game->Shown(kTimeUp)) << "the run never ended";
    // 120 s of game time from the first touch (the start window holds time until then).
    EXPECT_NEAR(game->engine->time().time - runStart, 120.0, 0.5);
    EXPECT_EQ(game->TextOf(kRunTimer), "Timer: 00:00");
    const int score = game->engine->prefs().GetInt(keys::TournamentScore, 0);
    EXPECT_GT(score, 0) << "the bot put fires out";
    EXPECT_EQ(score % 50, 0);
    EXPECT_EQ(game->TextOf(std::string(kTimeUp) + "/Panel/Score"), std::to_string(score));
    EXPECT_EQ(size_t(score / 50), game->Noted("fire out") - firesOutBefore)
        << "each fire of the run put out scores 50";

    // The upload reloads the game; its answers are handled after that.
    const int loads = game->engine->sceneLoadCount();
    game->Tap("Upload");
    ASSERT_TRUE(game->Settle());
    EXPECT_GT(game->engine->sceneLoadCount(), loads);
    EXPECT_EQ(game->engine->prefs().GetInt(keys::IsInTournament, -1), 0);
    EXPECT_EQ(game->calls->Count("UpdateHighScore"), 1u);
    // Beside the score the game sent its run's recipe, queued for a verifier.
    Json queued = client.Send("GET", "/v1/admin/runs?status=queued", "", kAdminKey).json["runs"];
    ASSERT_EQ(queued.size(), 1u) << queued.dump();
    EXPECT_EQ(queued[0]["player_id"], me.id);
    EXPECT_EQ(queued[0]["score"], score);

    // The board after the reload, opened by itself once the upload was answered: the rival
    // first, the player second and marked, with the best reported score of the week (the coin
    // total), and beside the board what the run made.
    const std::string ownRun = "UI/Tournament/Board/Your Run";
    ASSERT_TRUE(game->Settle());
    ASSERT_TRUE(game->Shown(kBoard));
    EXPECT_TRUE(game->Shown(ownRun));
    EXPECT_EQ(game->TextOf(ownRun), "Your run: " + std::to_string(score) + " - queued");
    GameObject* list = game->engine->Find(kList);
    ASSERT_EQ(list->children().size(), 2u);
    auto row = [&](size_t i) { return list->children()[i]->GetComponent<LeaderboardUI>(); };
    EXPECT_EQ(row(0)->rank(), "1");
    EXPECT_EQ(row(0)->userName(), "Torchy1");
    EXPECT_FALSE(row(0)->selectedState->activeSelf());
    EXPECT_EQ(row(1)->rank(), "2");
    EXPECT_EQ(row(1)->userName(), "Hosemaster1");
    EXPECT_EQ(row(1)->score(), "5000");
    EXPECT_TRUE(row(1)->selectedState->activeSelf());
    EXPECT_FALSE(row(1)->verifiedMark->activeSelf()) << "not played again yet";

    // The verifier plays the run again and finds its score. The open screen sees the verdict
    // within its next reads: the run verified, and the player's row marked with the run's score.
    ASSERT_EQ(VerifyAll(), 0);
    Json verified =
        client.Send("GET", "/v1/admin/runs?status=verified", "", kAdminKey).json["runs"];
    ASSERT_EQ(verified.size(), 1u) << "the game's run replays to the score it showed";
    EXPECT_EQ(verified[0]["replayed"], score);
    game->Frames(200);  // past the screen's next read of the run, 3 real seconds on
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->TextOf(ownRun), "Your run: " + std::to_string(score) + " - verified");
    ASSERT_EQ(list->children().size(), 2u);
    EXPECT_EQ(row(1)->score(), "5000") << "the row keeps the week's best reported score";
    EXPECT_TRUE(row(1)->verifiedMark->activeSelf()) << "the run the server played again";
    EXPECT_EQ(row(1)->verifiedScore(), std::to_string(score));
    EXPECT_FALSE(row(0)->verifiedMark->activeSelf()) << "a score sent without a run";
    EXPECT_EQ(game->TextOf("UI/Tournament/Board/Verified Note"),
              "Green mark: a player's best verified run. Prizes go by it.");
    EXPECT_FLOAT_EQ(list->children()[1]->children().front()->localScale.x, 1.05f);
    // The countdown to Monday 00:00, written once a real second.
    game->Frames(70);
    EXPECT_EQ(game->TextOf("UI/Tournament/Board/Countdown/Days"), "04 :");
    EXPECT_EQ(game->TextOf("UI/Tournament/Board/Countdown/Hours"), "14 :");
    EXPECT_EQ(game->TextOf("UI/Tournament/Board/Countdown/Minutes"), "00 :");
    EXPECT_EQ(game->TextOf("UI/Tournament/Board/Countdown/Seconds"), "00");
    game->Tap("Back");

    // Past the week's end: the server settles as its housekeeping does, twice, and pays once.
    // The top enrolled player wins the week; the day of the run had only the player.
    server.clock().Set(hrtest::At("2025-03-10T00:00:05Z"));
    server.server().SettleTournaments();
    server.server().SettleTournaments();
    me = client.Login(me.custom_id);  // a ticket of last week has expired
    EXPECT_EQ(Ledger(me, "weekly tournament prize"), 1);
    EXPECT_EQ(Ledger(me, "daily tournament prize"), 1);
    EXPECT_EQ(Ledger(me, "monthly tournament prize"), 0) << "March has not ended";
    EXPECT_EQ(Ledger(rival, "weekly tournament prize"), 0);
    EXPECT_EQ(client.Balance(me, "BTC"), 2 * 17000);
    EXPECT_EQ(server.LedgerSum(me.id, "BTC"), 2 * 17000);

    // The operator's read names who won what.
    hrtest::Reply settled = client.Send("GET", "/v1/admin/tournaments?count=100", "", kAdminKey);
    ASSERT_EQ(settled.status, 200) << settled.body;
    int weeks = 0;
    for (const Json& t : settled.json["tournaments"]) {
        if (t["kind"] != "weekly") continue;
        ++weeks;
        EXPECT_EQ(t["period_start"], "2025-03-03T00:00:00Z");
        EXPECT_EQ(t["period_end"], "2025-03-10T00:00:00Z");
        EXPECT_EQ(t["winner"], me.id);
        EXPECT_EQ(t["display_name"], "Hosemaster");
        EXPECT_EQ(t["prize"], 17000);
    }
    EXPECT_EQ(weeks, 1) << settled.body;

    // The new week: an empty board and no enrolment. The game asks again and shows the fee panel.
    Json board = WeeklyBoard(me);
    EXPECT_TRUE(board["entries"].empty()) << board.dump();
    EXPECT_EQ(board["next_reset"], "2025-03-17T00:00:00Z");
    game.reset();
    // The player starts the game again on Monday; the new week wants a new enrolment.
    Game monday(server, GetParam(), data, 3);
    SetPhoneClock(monday);
    ASSERT_TRUE(monday.engine->LoadSceneNow(1));
    ASSERT_TRUE(monday.Settle());
    monday.OpenWeekly();
    ASSERT_TRUE(monday.Settle());
    EXPECT_TRUE(monday.Shown(kFeePanel));
    EXPECT_FALSE(monday.Shown(kBoard));
    // The game's own calls settle nothing twice.
    EXPECT_EQ(Ledger(me, "weekly tournament prize"), 1);
    EXPECT_EQ(client.Balance(me, "BTC"), 2 * 17000);
}

INSTANTIATE_TEST_SUITE_P(Routes, TournamentScenario,
                         ::testing::Values(Route::InProcess, Route::Http), [](const auto& info) {
                             return std::string(info.param == Route::Http ? "Http" : "InProcess");
                         });

}  // namespace
