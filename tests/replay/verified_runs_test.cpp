// Tournament runs verified for real: the server hands out runs, the game's simulation plays them
// with the server's seeds, and the real hoserush-verify processes take them from the server's
// queue and re-play them. Only a reproduced score wins a prize.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "replay/replay_run.hpp"
#include "verifier_process.hpp"
#include "server/tests/support.hpp"
#include "tournament/build_id.hpp"

using namespace hr;
using hrtest::Json;
using hrtest::kAdminKey;
using hrtest::kAdminKeySha256;
using hrtest::Player;
using hrtest::Reply;

namespace {

// A file that cannot be opened gives an empty string. SetUp then stops at ParseRecipe with its
// error, since empty text is not JSON.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class VerifiedRuns : public ::testing::Test {
protected:
    static void Base(hrtest::Settings& s) {
        s.admin_key_sha256 = kAdminKeySha256;
        s.limits.calls_per_player.burst = 10'000;
        s.session_ttl = std::chrono::hours(24 * 400);
        s.economy.tournament_prize = {100, 1000, 10000};
        s.verify_lease = std::chrono::seconds(30);
        s.run_builds = {SimulationBuildId()};
    }
    explicit VerifiedRuns(std::function<void(hrtest::Settings&)> tweak = {})
        : srv([tweak](hrtest::Settings& s) {
              Base(s);
              if (tweak) tweak(s);
          }) {}
    hrtest::TestServer srv;
    hrtest::Client& c = srv.client();
    hrtest::TempDir dir;
    std::string keyFile = (dir.path() / "operator.key").string();
    RunRecipe played;  // the bot's committed run: its pointer events, played with other seeds

    void SetUp() override {
        std::ofstream(keyFile) << kAdminKey << "\n";
        chmod(keyFile.c_str(), 0600);
        std::string error;
        auto recipe =
            ParseRecipe(ReadFile(std::string(HOSERUSH_REPLAY_FIXTURES) + "/bot_run.json"), error);
        ASSERT_TRUE(recipe) << error;
        played = *recipe;
        // The committed recipe names the build that recorded it. The server takes only the builds
        // listed in run_builds, so the recipe is relabelled as this one.
        played.build = SimulationBuildId();
    }

    struct Run {
        std::string id;
        Json recipe;
        int score = 0;  // what the game's simulation made of it
    };
    // A run the server hands out, played with its seed by this build's simulation.
    Run Play(const Player& p) { return Play(p, played); }
    Run Play(const Player& p, const RunRecipe& made) {
        Reply start = c.Send("POST", "/v1/tournament-runs", "", p.ticket);
        EXPECT_EQ(start.status, 201) << start.body;
        RunRecipe recipe = made;
        recipe.seed = start.json["seed"].get<std::uint64_t>();
        ReplayOptions options;
        options.assetsDir = HOSERUSH_TEST_ASSETS;
        ReplayResult made = ReplayRun(recipe, options);
        EXPECT_TRUE(made.ok) << made.error;
        return {start.json["run_id"], RecipeToJson(recipe), made.score};
    }
    // "UpdateHighScore" with `score`, then the run's upload saying the same.
    Reply Upload(const Player& p, const Run& run, int score) {
        EXPECT_TRUE(c.Succeeds(p, "UpdateHighScore", {{"amount", score}}));
        return c.Send("POST", "/v1/tournament-runs/" + run.id + "/upload",
                      Json{{"score", score}, {"recipe", run.recipe}}.dump(), p.ticket);
    }
    Json RunOf(const Player& p, const std::string& id) {
        return c.Send("GET", "/v1/tournament-runs/" + id, "", p.ticket).json;
    }
    void Enrol(const Player& p) { hrtest::Enrol(c, p); }
    int VerifyAll(const std::vector<std::string>& more = {}) {
        return hrtest::VerifierProcess(srv.server().BaseUrl(), keyFile, true, HOSERUSH_VERIFY_EXE,
                                       more)
            .Wait();
    }
    // The bot's run held still for a long while before its first touch, the pointer moved twice
    // a frame all the while: honest, about 8 MB of recipe, and a replay that takes near a second
    // and some 150 MiB to read it.
    RunRecipe Heavy() const {
        RunRecipe heavy = played;
        constexpr int kStill = 200'000;
        std::vector<RecipePointer> events;
        for (std::uint64_t frame = 1; events.size() < 310'000; ++frame)
            for (float x : {1.5f, 3.5f}) events.push_back({frame, PointerKind::Move, 1, {x, 2.5f}});
        for (RecipePointer e : played.events) {
            e.frame += kStill;
            events.push_back(e);
        }
        heavy.events = std::move(events);
        heavy.frames += kStill;
        return heavy;
    }
    // Uploads `runs`, each with the score the simulation made, and gives the player's view of
    // them once `verify` has run.
    std::vector<Json> VerifyWith(const Player& p, const std::vector<Run>& runs,
                                 const std::function<void()>& verify) {
        for (const Run& run : runs) {
            EXPECT_EQ(Upload(p, run, run.score).status, 202);
            srv.clock().Advance(std::chrono::seconds(1));  // claimed in this order
        }
        verify();
        std::vector<Json> after;
        for (const Run& run : runs) after.push_back(RunOf(p, run.id));
        return after;
    }
};

TEST_F(VerifiedRuns, TheHonestPlayerIsPaidAndTheInflatedScoreIsKeptForReview) {
    Player honest = c.Login("honest"), cheat = c.Login("cheat");
    Enrol(honest);
    Enrol(cheat);
    const Run fair = Play(honest);
    const Run inflated = Play(cheat);
    ASSERT_EQ(Upload(honest, fair, fair.score).status, 202);
    // The cheat's client says its run made far more than it did.
    const int claimed = inflated.score + 5000;
    ASSERT_EQ(Upload(cheat, inflated, claimed).status, 202);

    ASSERT_EQ(VerifyAll(), 0);
    EXPECT_EQ(RunOf(honest, fair.id)["status"], "verified");
    Json kept = RunOf(cheat, inflated.id);
    EXPECT_EQ(kept["status"], "review");
    EXPECT_EQ(kept["score"], claimed);
    EXPECT_EQ(kept["replayed"], inflated.score) << "both figures are kept";

    // The claimed score puts the cheat first. A run under review stays on the board, marked as not
    // verified, and is not removed.
    Json board = c.Send("GET", "/v1/leaderboards/PlayerScore", "", honest.ticket).json["entries"];
    ASSERT_EQ(board.size(), 2u);
    EXPECT_EQ(board[0]["player_id"], cheat.id);
    EXPECT_EQ(board[0]["verified"], false);
    EXPECT_EQ(board[1]["verified"], true);

    // Taking the difference leaves out whatever the player already had.
    const std::int64_t before = c.Balance(honest, "BTC");
    srv.clock().Advance(std::chrono::hours(24 * 40));
    srv.server().SettleTournaments();
    // The honest player gets all three prizes, 11100 in total, although the board lists the cheat
    // above: settling passes over the run that was not verified.
    EXPECT_EQ(c.Balance(honest, "BTC") - before, 100 + 1000 + 10000);
    EXPECT_EQ(c.Balance(cheat, "BTC"), 0) << "never paid";
}

TEST_F(VerifiedRuns, ARunWhoseVerifierIsKilledMidReplayIsVerifiedOnceByAnother) {
    Player p = c.Login("player");
    const Run run = Play(p);
    ASSERT_EQ(Upload(p, run, run.score).status, 202);

    {
        hrtest::VerifierProcess first(srv.server().BaseUrl(), keyFile, false);
        // Killed as soon as it holds the run: the replay takes a few hundred milliseconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Leaves the loop once the run is no longer queued, meaning a verifier has taken it. The
        // 60 seconds are real time, so a verifier that never starts fails the test and does not
        // hang it. If the report won the race against Kill, the next assertion shows it.
        while (RunOf(p, run.id)["status"] == "queued" && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        first.Kill();
    }
    ASSERT_EQ(RunOf(p, run.id)["status"], "verifying") << "killed before its report";
    // The server's clock moves only when the test advances it, so the lease cannot run out while
    // this second verifier looks for work.
    EXPECT_EQ(VerifyAll(), 0);
    EXPECT_EQ(RunOf(p, run.id)["status"], "verifying") << "still the dead verifier's lease";

    srv.clock().Advance(std::chrono::seconds(31));
    ASSERT_EQ(VerifyAll(), 0);
    Json done = RunOf(p, run.id);
    EXPECT_EQ(done["status"], "verified");
    EXPECT_EQ(done["replayed"], run.score);
    // One attempt for the killed verifier and one for the last. The pass in between took nothing
    // and does not count.
    EXPECT_EQ(srv.Scalar("SELECT attempts FROM tournament_runs"), 2);
}

TEST_F(VerifiedRuns, BadRecipesAreRefusedWithTheirReasonAndNothingIsPaid) {
    Player p = c.Login("player");
    Enrol(p);
    const Run run = Play(p);
    const std::string upload = "/v1/tournament-runs/" + run.id + "/upload";
    ASSERT_TRUE(c.Succeeds(p, "UpdateHighScore", {{"amount", run.score}}));

    const std::string whole = Json{{"score", run.score}, {"recipe", run.recipe}}.dump();
    // None of the refused uploads here uses up the run: the same run id is accepted with 202
    // further down.
    Reply cut = c.Send("POST", upload, whole.substr(0, whole.size() / 2), p.ticket);
    EXPECT_EQ(cut.status, 400);
    EXPECT_EQ(cut.json["error"], "invalid_json");
    Json huge = run.recipe;
    huge["events"] = Json::array();
    // Comes to about 1.8 million bytes, well under the 8388608 a recipe's text may have, so it is
    // the server's own limit on the body that answers 413.
    for (int i = 0; i < 60'000; ++i) huge["events"].push_back({i + 1, "move", 0, 270.5, 480.25});
    EXPECT_EQ(c.Send("POST", upload, Json{{"score", 1}, {"recipe", huge}}.dump(), p.ticket).status,
              413);
    Json other = run.recipe;
    // Well formed as a build id but not in run_builds, so the server itself answers 422 and names
    // the build, before any verifier is involved.
    other["build"] = "hoserush-0.0.1-0123456789abcdef";
    Reply wrong = c.Send("POST", upload, Json{{"score", 1}, {"recipe", other}}.dump(), p.ticket);
    EXPECT_EQ(wrong.status, 422);
    EXPECT_NE(wrong.json["message"].get<std::string>().find(other["build"].get<std::string>()),
              std::string::npos);

    // Out of order: the envelope passes, the verifier cannot play it and says why.
    Json shuffled = run.recipe;
    // With fewer than two events the swap would change nothing, and with none the index size() - 1
    // would wrap around.
    ASSERT_GE(shuffled["events"].size(), 2u);
    std::swap(shuffled["events"][0], shuffled["events"][shuffled["events"].size() - 1]);
    ASSERT_EQ(
        c.Send("POST", upload, Json{{"score", run.score}, {"recipe", shuffled}}.dump(), p.ticket)
            .status,
        202);
    ASSERT_EQ(VerifyAll(), 0) << "the verifier lives through it";
    Json refused = RunOf(p, run.id);
    EXPECT_EQ(refused["status"], "refused");
    EXPECT_FALSE(refused["reason"].get<std::string>().empty());

    // Settles only after the tournament's time has passed, so the zero balance shows that the
    // refused run won nothing, not that prizes were still to come.
    srv.clock().Advance(std::chrono::hours(24 * 40));
    srv.server().SettleTournaments();
    EXPECT_EQ(c.Balance(p, "BTC"), 0) << "no prize for a run not reproduced";
}

TEST_F(VerifiedRuns, ARecipeKeptTooDeepIsRefusedWithItsReasonAndTheNextRunIsVerified) {
    Player p = c.Login("player");
    const Run old = Play(p), next = Play(p);
    ASSERT_EQ(Upload(p, old, old.score).status, 202);
    srv.clock().Advance(std::chrono::seconds(1));
    ASSERT_EQ(Upload(p, next, next.score).status, 202);
    // As a server kept it before uploads were bounded: 100 000 levels beside the recipe's fields.
    const std::string text = old.recipe.dump();
    const std::string deep =
        "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "," + text.substr(1);
    hrtest::DbExec(srv.db_path(), "UPDATE tournament_runs SET recipe = '" + deep +
                                      "' WHERE id = '" + old.id + "'");

    ASSERT_EQ(VerifyAll(), 0) << "the verifier lives through it";
    Json refused = RunOf(p, old.id);
    EXPECT_EQ(refused["status"], "refused");
    EXPECT_EQ(refused["reason"], "The recipe is nested deeper than 64 levels.");
    EXPECT_EQ(RunOf(p, next.id)["status"], "verified");
}

TEST_F(VerifiedRuns, AKeyHolderThatClaimsAndNeverReportsLeavesTheRunToAnHonestVerifier) {
    Player p = c.Login("player");
    const Run run = Play(p);
    ASSERT_EQ(Upload(p, run, run.score).status, 202);
    // More claims than once turned a run into "refused: No replay finished in 5 claims.".
    for (int i = 0; i < 8; ++i) {
        Reply claim = c.Send(
            "POST", "/v1/verifier/claim",
            Json{{"build", SimulationBuildId()}, {"verifier", "hog-" + std::to_string(i)}}.dump(),
            kAdminKey);
        ASSERT_EQ(claim.status, 200) << claim.body;
        srv.clock().Advance(std::chrono::seconds(31));
    }
    ASSERT_EQ(VerifyAll(), 0);
    EXPECT_EQ(RunOf(p, run.id)["status"], "verified");
}

// A recipe that brings its replay down is a verdict like any other; the verifier goes on. The
// server takes recipes as large as a replay may read.
class LimitedReplays : public VerifiedRuns {
protected:
    LimitedReplays() : VerifiedRuns([](hrtest::Settings& s) { s.max_recipe_bytes = 16 << 20; }) {}
};

TEST_F(LimitedReplays, AReplayThatExhaustsItsMemoryIsRefusedAndTheVerifierGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow leaves no room for a cap on address space";
#endif
    Player p = c.Login("player");
    const std::vector<Json> after = VerifyWith(p, {Play(p, Heavy()), Play(p)}, [&] {
        EXPECT_EQ(VerifyAll({"--replay-memory-mb", "96"}), 0);
    });
    EXPECT_EQ(after[0]["status"], "refused");
    EXPECT_EQ(after[0]["reason"], "The replay ran out of memory (96 MiB).");
    EXPECT_EQ(after[1]["status"], "verified") << "the next run, by the same verifier";
}

TEST_F(LimitedReplays, AReplayThatCrashesIsRefusedWithItsSignalAndTheVerifierGoesOn) {
    Player p = c.Login("player");
    const std::vector<Json> after = VerifyWith(p, {Play(p, Heavy()), Play(p)}, [&] {
        hrtest::VerifierProcess verifier(srv.server().BaseUrl(), keyFile, true);
        // The heavy replay, the first the verifier takes, dies of a segmentation fault.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<pid_t> replays;
        while (replays.empty() && std::chrono::steady_clock::now() < until)
            replays = verifier.Children();
        ASSERT_EQ(replays.size(), 1u);
        kill(replays[0], SIGSEGV);
        EXPECT_EQ(verifier.Wait(), 0);
    });
    EXPECT_EQ(after[0]["status"], "refused");
    EXPECT_EQ(after[0]["reason"], "The replay crashed (signal 11).");
    EXPECT_EQ(after[1]["status"], "verified");
}

TEST_F(LimitedReplays, AStopMidReplayReportsTheRunBeforeTheVerifierEnds) {
    Player p = c.Login("player");
    const std::vector<Json> after = VerifyWith(p, {Play(p, Heavy())}, [&] {
        hrtest::VerifierProcess verifier(srv.server().BaseUrl(), keyFile, false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<pid_t> replays;
        while (replays.empty() && std::chrono::steady_clock::now() < until)
            replays = verifier.Children();
        ASSERT_EQ(replays.size(), 1u);
        // As systemd stops the unit: SIGTERM to every process of it.
        kill(replays[0], SIGTERM);
        verifier.Signal(SIGTERM);
        EXPECT_EQ(verifier.Wait(), 0);
    });
    EXPECT_EQ(after[0]["status"], "verified") << after[0];
}

TEST_F(LimitedReplays, AReplayPastItsTimeIsRefusedAndTheVerifierGoesOn) {
    Player p = c.Login("player");
    // A limit below what any replay takes: each is cut off and refused, and the verifier serves on.
    const std::vector<Json> after = VerifyWith(p, {Play(p), Play(p)}, [&] {
        EXPECT_EQ(VerifyAll({"--replay-seconds", "0.02"}), 0);
    });
    for (const Json& run : after) {
        EXPECT_EQ(run["status"], "refused");
        EXPECT_EQ(run["reason"], "The replay took longer than 0.02 s.");
    }
}

}  // namespace
