// One player's verified run watched by another in the shipped game against the real server:
// the row's WATCH, the run played back to the score the board shows, with pause and double
// speed; nothing of the watcher's own changes (the preference file byte for byte, his analytics
// events) and the one request that leaves the game is the recipe's read. The board's rows: a run
// of this build to watch, one of another build "played on another version" and nothing to watch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/session.hpp"
#include "backend/backend_client.hpp"
#include "platform/curl_transport.hpp"
#include "platform/device_clock.hpp"
#include "platform/device_id.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "replay/replay_run.hpp"
#include "replay/verifier_process.hpp"
#include "scenes/game_setup.hpp"
#include "server/tests/support.hpp"
#include "support/settle.hpp"
#include "tournament/build_id.hpp"
#include "tournament/leaderboard_ui.hpp"
#include "tournament/run_watch.hpp"

using namespace hr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using hrtest::kAdminKey;
using hrtest::kAdminKeySha256;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Passes requests on and keeps the path of each one sent.
class Sent : public Transport {
public:
    explicit Sent(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
    void Start(uint64_t id, HttpRequest request) override {
        paths.push_back(LoggablePath(request.url));
        inner_->Start(id, std::move(request));
    }
    std::vector<Answer> Collect() override { return inner_->Collect(); }
    std::size_t Waiting() const override { return inner_->Waiting(); }
    std::vector<std::string> paths;

private:
    std::unique_ptr<Transport> inner_;
};

class WatchRunScenario : public ::testing::Test {
protected:
    hrtest::TestServer server{[](hrtest::Settings& s) { s.admin_key_sha256 = kAdminKeySha256; }};
    hrtest::Client& client = server.client();
    hrtest::TempDir dir;

    // A run the server hands out to `p`, played with its seed by this build's simulation from
    // the committed bot run's events, uploaded and verified by the real verifier.
    std::pair<std::string, int> VerifiedRun(const hrtest::Player& p, const std::string& build) {
        std::string error;
        auto recipe =
            ParseRecipe(ReadFile(std::string(HOSERUSH_REPLAY_FIXTURES) + "/bot_run.json"), error);
        EXPECT_TRUE(recipe) << error;
        hrtest::Reply start = client.Send("POST", "/v1/tournament-runs", "", p.ticket);
        recipe->seed = start.json["seed"].get<std::uint64_t>();
        recipe->build = SimulationBuildId();
        ReplayOptions options;
        options.assetsDir = HOSERUSH_TEST_ASSETS;
        ReplayResult made = ReplayRun(*recipe, options);
        EXPECT_TRUE(made.ok) << made.error;
        recipe->build = build;
        EXPECT_TRUE(client.Succeeds(p, "UpdateHighScore", {{"amount", made.score}}));
        const std::string id = start.json["run_id"];
        EXPECT_EQ(client
                      .Send("POST", "/v1/tournament-runs/" + id + "/upload",
                            Json{{"score", made.score}, {"recipe", RecipeToJson(*recipe)}}.dump(),
                            p.ticket)
                      .status,
                  202);
        if (build != SimulationBuildId()) {
            // No verifier of that build runs here: its verdict comes by the operator's calls.
            EXPECT_EQ(client
                          .Send("POST", "/v1/verifier/claim",
                                Json{{"build", build}, {"verifier", "old"}}.dump(), kAdminKey)
                          .json["run_id"],
                      id);
            EXPECT_EQ(
                client
                    .Send("POST", "/v1/verifier/runs/" + id,
                          Json{{"verifier", "old"}, {"replayed", made.score}}.dump(), kAdminKey)
                    .json["status"],
                "verified");
            return {id, made.score};
        }
        const std::string keyFile = (dir.path() / "operator.key").string();
        std::ofstream(keyFile) << kAdminKey << "\n";
        chmod(keyFile.c_str(), 0600);
        EXPECT_EQ(hrtest::VerifierProcess(server.server().BaseUrl(), keyFile, true).Wait(), 0);
        return {id, made.score};
    }
};

TEST_F(WatchRunScenario, AnotherPlayersVerifiedRunPlaysBackToItsScoreAndLeavesTheWatcherAsHeWas) {
    hrtest::Player ann = client.Login("ann");
    client.Send("PUT", "/v1/account/display-name", Json{{"display_name", "Ann"}}.dump(),
                ann.ticket);
    const auto [runId, score] = VerifiedRun(ann, SimulationBuildId());
    ASSERT_EQ(
        client.Send("GET", "/v1/admin/runs?status=verified", "", kAdminKey).json["runs"].size(),
        1u);
    // A rival whose verified run another build recorded.
    hrtest::Player old = client.Login("old");
    VerifiedRun(old, "hoserush-0.0.9-0123456789abcdef");

    // The watcher: enrolled, the board open on the weekly tournament.
    const fs::path data = dir.path() / "watcher";
    hrtest::Player me = client.Login(LoadOrCreateDeviceId(data));
    client.Send("PUT", "/v1/account/display-name", Json{{"display_name", "Watcher"}}.dump(),
                me.ticket);
    hrtest::Enrol(client, me);
    EngineOptions o;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    o.dataDir = data;
    Engine engine(o);
    SetUpGame(engine);
    auto sent = std::make_unique<Sent>(std::make_unique<CurlTransport>());
    Sent& paths = *sent;
    HttpClient& http = HttpClient::Install(engine, std::move(sent));
    BackendClient::Install(engine, http, server.server().BaseUrl());
    auto step = [&] {
        engine.Step(1.0 / 60);
        if (http.inFlight() > 0) std::this_thread::sleep_for(100us);
    };
    auto tap = [&](const std::string& name) {
        std::optional<Vec2> at = FindButtonCentre(engine, name);
        ASSERT_TRUE(at.has_value()) << "no '" << name << "' a finger can press";
        engine.input().PointerDown(5, *at);
        engine.input().PointerUp(5, *at);
        step();
    };
    DeviceClock::Of(engine).Pin(std::chrono::floor<std::chrono::seconds>(server.clock().Now()));
    engine.prefs().SetInt(keys::Tutorial, 1);  // seen in an earlier game
    ASSERT_TRUE(engine.LoadSceneNow(1));
    ASSERT_TRUE(hrtest::SettleHttp(engine, http, 100us));
    tap("Ranking Button");
    tap("Weekly");
    ASSERT_TRUE(hrtest::SettleHttp(engine, http, 100us));
    GameObject* list = engine.Find("UI/Tournament/Board/List");
    ASSERT_TRUE(list);
    std::vector<LeaderboardUI*> rows;
    for (auto& child : list->children())
        if (auto* row = child->GetComponent<LeaderboardUI>()) rows.push_back(row);
    ASSERT_EQ(rows.size(), 2u);
    LeaderboardUI* annRow = rows[0]->runId() == runId ? rows[0] : rows[1];
    LeaderboardUI* oldRow = annRow == rows[0] ? rows[1] : rows[0];
    EXPECT_TRUE(annRow->watchable());
    EXPECT_FALSE(annRow->otherVersion->activeSelf());
    EXPECT_FALSE(oldRow->watchable()) << "another build's run cannot be played back exactly";
    EXPECT_TRUE(oldRow->otherVersion->activeSelf());
    EXPECT_EQ(oldRow->otherVersion->GetComponent<Text>()->text, "played on another version");

    engine.prefs().SaveIfDirty();
    const fs::path prefsFile = data / "preferences.json";
    ASSERT_TRUE(fs::exists(prefsFile));
    const std::string before = ReadFile(prefsFile);
    const std::string analytics = ReadFile(data / "analytics.jsonl");
    ASSERT_FALSE(analytics.empty());
    const std::size_t sentBefore = paths.paths.size();

    // WATCH on Ann's row: the recipe is read and the run's scene takes the screen.
    std::optional<Vec2> at = FindButtonCentre(engine, "Watch");
    ASSERT_TRUE(at);
    engine.input().PointerDown(5, *at);
    engine.input().PointerUp(5, *at);
    RunWatch* watch = nullptr;
    for (int frame = 0; frame < 600 && !watch; ++frame) {
        step();
        watch = RunWatch::Watching(engine);
    }
    ASSERT_TRUE(watch) << "the watch never started";
    const std::size_t sentAtStart = paths.paths.size();
    const std::uint64_t startedAt = engine.time().frameCount;
    EXPECT_EQ(watch->shown().playerName, "Ann");
    EXPECT_EQ(watch->shown().score, score);
    EXPECT_EQ(watch->shown().date, "2025-03-05");
    // Paused, no frame is stepped; at double speed two a frame.
    watch->TogglePause();
    EXPECT_EQ(watch->StepsFor(1), 0);
    watch->TogglePause();
    watch->ToggleSpeed();
    EXPECT_EQ(watch->StepsFor(1), 2);
    int lastScore = 0;
    bool rose = false;
    while (watch->state() == RunWatch::State::Playing) {
        for (int i = 0; i < 2 && watch->StepsFor(1) > 0; ++i) engine.Step(watch->frameTime());
        rose = rose || watch->score() > lastScore;
        EXPECT_GE(watch->score(), lastScore) << "the score only rises";
        lastScore = watch->score();
    }
    ASSERT_EQ(watch->state(), RunWatch::State::Ended) << watch->failure();
    EXPECT_TRUE(rose);
    EXPECT_EQ(watch->score(), score) << "the score the board shows";
    EXPECT_EQ(watch->frame(), watch->frames());
    EXPECT_EQ(watch->StepsFor(1), 0) << "the run stands at its time-up";
    EXPECT_EQ(paths.paths.size(), sentAtStart) << "nothing left the game while the run played";
    watch->Leave();
    EXPECT_FALSE(RunWatch::Watching(engine));
    // No event of the run's is his: none is written in the frames it played (the game scene's
    // own start again, after it, writes its own as after a run).
    const std::uint64_t leftAt = engine.time().frameCount;
    const std::string events = ReadFile(data / "analytics.jsonl");
    ASSERT_EQ(events.substr(0, analytics.size()), analytics);
    std::istringstream added(events.substr(analytics.size()));
    for (std::string line; std::getline(added, line);) {
        const Json event = Json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        const auto frame = event.value("frame", std::uint64_t(0));
        EXPECT_TRUE(frame < startedAt || frame >= leftAt) << line;
    }
    EXPECT_TRUE(hrtest::SettleHttp(engine, http, 100us));

    engine.prefs().SaveIfDirty();
    EXPECT_EQ(ReadFile(prefsFile), before) << "the watcher's own preferences are as they were";
    ASSERT_GT(sentAtStart, sentBefore);
    EXPECT_EQ(paths.paths[sentBefore], "/v1/tournament-runs/" + runId + "/recipe")
        << "the tap's one request";
    EXPECT_GT(http.heldRequests(), 0u) << "the run's scene asked, and was held";

    // Watched again: the recipe kept, no read.
    const std::size_t sentAfter = paths.paths.size();
    RunWatch& again = RunWatch::Of(engine);
    std::string error = "no answer";
    again.Open(runId, [&error](const std::string& e) { error = e; });
    EXPECT_EQ(error, "");
    step();
    ASSERT_TRUE(RunWatch::Watching(engine));
    again.Leave();
    for (std::size_t i = sentAfter; i < paths.paths.size(); ++i)
        EXPECT_NE(paths.paths[i], "/v1/tournament-runs/" + runId + "/recipe");
}

}  // namespace
