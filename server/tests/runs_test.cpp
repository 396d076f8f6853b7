// Tournament runs: handed out with a seed, uploaded with the recipe, claimed by verifiers with a
// lease, and only a reproduced score on the verified boards, the leaderboard's mark and prizes.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace hrtest {
namespace {

// Builds the smallest recipe the tests need, with the event list growing by count so that a test
// can set its size. With three events it holds [0,"down",100,200], [10,"down",100,200] and
// [20,"down",100,200]; the loop's braces turn into a JSON array because the values are of mixed
// types.
Json Recipe(const std::string& build = "test-build", int events = 3) {
    Json recipe{{"build", build}, {"frames", 7200}, {"events", Json::array()}};
    for (int i = 0; i < events; ++i) recipe["events"].push_back({i * 10, "down", 100, 200});
    return recipe;
}

// Gives each test a fresh server, a client and short calls for both sides of a run: the player who
// starts, uploads and reads it, and the verifier who claims and reports it with the admin key.
// Time moves by srv.clock(), so leases and periods end without waiting.
class RunsTest : public ::testing::Test {
protected:
    // Settings shared by the fixtures. The tests' numbers rest on them: a 30 s lease is why they
    // step 29 or 31 seconds, and the prizes add up to the 11100 paid at settlement.
    static void Base(Settings& s) {
        s.admin_key_sha256 = kAdminKeySha256;
        s.limits.calls_per_player.burst = 10'000;
        // Tickets have to outlive the clock's jumps: one test moves a week ahead and then reports
        // a score with a ticket from before, another moves 40 days.
        s.session_ttl = std::chrono::hours(24 * 400);
        s.economy.tournament_prize = {100, 1000, 10000};
        s.verify_lease = std::chrono::seconds(30);
    }
    // The tweak runs after Base, so a derived fixture can override a setting made there. The
    // default argument is an empty function, which tests false and is skipped; it also lets TEST_F
    // create the fixture without arguments.
    explicit RunsTest(std::function<void(Settings&)> tweak = {})
        : srv([tweak](Settings& s) {
              Base(s);
              if (tweak) tweak(s);
          }) {}

    // Started and uploaded; the run's id.
    std::string Run(const Player& p, int score, const Json& recipe = Recipe()) {
        Reply start = c.Send("POST", "/v1/tournament-runs", "", p.ticket);
        // These are EXPECT checks because an ASSERT returns without a value, which does not
        // compile in a function returning a string. A failed start therefore goes on to the upload
        // with whatever id it got.
        EXPECT_EQ(start.status, 201) << start.body;
        const std::string id = start.json.value("run_id", "");
        EXPECT_EQ(id.size(), 32u);
        EXPECT_TRUE(start.json["seed"].is_number_integer());
        Reply up = Upload(p, id, score, recipe);
        EXPECT_EQ(up.status, 202) << up.body;
        return id;
    }
    // Returns the reply unchecked, so that tests can look at refusals and repeated uploads too;
    // Run adds the check for 202.
    Reply Upload(const Player& p, const std::string& id, int score, const Json& recipe) {
        return c.Send("POST", "/v1/tournament-runs/" + id + "/upload",
                      Json{{"score", score}, {"recipe", recipe}}.dump(), p.ticket);
    }
    // The answer is 200 with a run's id, score and recipe, 204 when there is nothing for this
    // build, or 429 when this verifier may not take more for now.
    Reply Claim(const std::string& verifier, const std::string& build = "test-build") {
        return c.Send("POST", "/v1/verifier/claim",
                      Json{{"build", build}, {"verifier", verifier}}.dump(), kAdminKey);
    }
    // The verdict is either {"replayed": score} or {"refused": reason}. The verifier's name is
    // added to a copy, and it must be the name that holds the lease or the answer is 409.
    Reply Report(const std::string& verifier, const std::string& id, const Json& verdict) {
        Json body = verdict;
        body["verifier"] = verifier;
        return c.Send("POST", "/v1/verifier/runs/" + id, body.dump(), kAdminKey);
    }
    // Reads the run as the given player. An answer without a status gives an empty string, which
    // fails the comparison in the calling test.
    std::string Status(const Player& p, const std::string& id) {
        return c.Send("GET", "/v1/tournament-runs/" + id, "", p.ticket).json.value("status", "");
    }
    // The runs waiting for a verifier, as /metrics shows them.
    int Waiting() {
        const std::string page = c.Send("GET", "/metrics", "", kAdminKey).body;
        // The newline in front ties the match to the start of a line, so a comment line naming the
        // metric is passed over, and the space behind it keeps out longer names. stoi then reads
        // the digits up to the line's end; -1 means the metric was not on the page.
        const std::string name = "\nhoserush_runs_waiting ";
        auto at = page.find(name);
        return at == std::string::npos ? -1 : std::stoi(page.substr(at + name.size()));
    }
    // Rows come highest reported value first, so the tests use the index as the rank, counted from
    // 0.
    Json Board(const Player& p) {
        return c.Send("GET", "/v1/leaderboards/PlayerScore", "", p.ticket).json["entries"];
    }
    // The qualified name is needed: inside the class a plain Enrol finds this member and not the
    // helper of the namespace.
    void Enrol(const Player& p) { hrtest::Enrol(c, p); }
    void Score(const Player& p, int score) {
        // A failed ASSERT here leaves only Score; the calling test is marked failed but runs on.
        ASSERT_TRUE(c.Succeeds(p, "UpdateHighScore", {{"amount", score}}));
    }

    // Has to stay declared before c, which is bound from it: members are initialised in the order
    // of their declaration.
    TestServer srv;
    Client& c = srv.client();
};

TEST_F(RunsTest, AReproducedScoreIsVerifiedOnceAndMarkedOnTheBoard) {
    Player p = c.Login("device-1");
    Score(p, 420);
    const std::string id = Run(p, 420);
    EXPECT_EQ(Status(p, id), "queued");
    EXPECT_EQ(Board(p)[0]["verified"], false);

    EXPECT_EQ(Claim("v1", "other-build").status, 204) << "only a verifier of its build takes it";
    Reply claim = Claim("v1");
    ASSERT_EQ(claim.status, 200) << claim.body;
    EXPECT_EQ(claim.json["run_id"], id);
    EXPECT_EQ(claim.json["score"], 420);
    EXPECT_EQ(claim.json["recipe"], Recipe());
    EXPECT_EQ(Status(p, id), "verifying");
    EXPECT_EQ(Claim("v2").status, 204) << "a run held by a verifier is not handed out twice";

    // The run is already leased to v1 here, so a run counts as waiting until its verdict and not
    // just until its claim.
    EXPECT_EQ(Waiting(), 1) << "the operator sees the run wait";
    Reply done = Report("v1", id, {{"replayed", 420}});
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(done.json["status"], "verified");
    EXPECT_EQ(Report("v1", id, {{"replayed", 420}}).status, 409) << "verified once";
    EXPECT_EQ(Board(p)[0]["verified"], true);
    EXPECT_EQ(Board(p)[0]["verified_score"], 420);
    // A higher score reported later (a level's coin total) stays the row's value; the mark and
    // its score stay the best verified run, the one a prize is paid on.
    Score(p, 2500);
    EXPECT_EQ(Board(p)[0]["value"], 2500);
    EXPECT_EQ(Board(p)[0]["verified"], true);
    EXPECT_EQ(Board(p)[0]["verified_score"], 420);
    // With 100 points against 2500 the second player takes row 1, which shows what a row without a
    // verified run looks like.
    Player other = c.Login("device-2");
    Score(other, 100);
    EXPECT_EQ(Board(p)[1]["verified"], false);
    EXPECT_TRUE(Board(p)[1]["verified_score"].is_null());
    // The best verified run: a lower one verified later does not take its place.
    const std::string lower = Run(p, 50);
    ASSERT_EQ(Claim("v1").status, 200);
    ASSERT_EQ(Report("v1", lower, {{"replayed", 50}}).json["status"], "verified");
    EXPECT_EQ(Board(p)[0]["verified_score"], 420);
    Json around = c.Send("GET", "/v1/leaderboards/PlayerScore/around-me", "", p.ticket).json;
    EXPECT_EQ(around["entries"][0]["verified_score"], 420) << around.dump();
}

// Walks the list through a run's states: absent while played, then queued, verifying, and finally
// verified or under review with the replayed score beside the reported one.
TEST_F(RunsTest, APlayerSeesTheirOwnUploadedRunsLatestFirstWithHowTheirVerificationGoes) {
    Player p = c.Login("device-1");
    Player other = c.Login("device-2");
    auto own = [&](const Player& who, const std::string& query = "") {
        Reply r = c.Send("GET", "/v1/tournament-runs" + query, "", who.ticket);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["runs"];
    };
    EXPECT_TRUE(own(p).empty());
    ASSERT_EQ(c.Send("POST", "/v1/tournament-runs", "", p.ticket).status, 201);
    EXPECT_TRUE(own(p).empty()) << "a run still being played has nothing to show";

    const std::string first = Run(p, 300);
    // The uploads need different times, since both the latest-first list and the order of the
    // claims below depend on them.
    srv.clock().Advance(std::chrono::seconds(200));
    const std::string second = Run(p, 450);
    srv.clock().Advance(std::chrono::seconds(1));
    // Uploaded last, so this run would head the list if runs were not filtered by their owner.
    Run(other, 900);
    Json runs = own(p);
    ASSERT_EQ(runs.size(), 1u) << "one by default: the latest";
    EXPECT_EQ(runs[0]["run_id"], second);
    EXPECT_EQ(runs[0]["score"], 450);
    EXPECT_EQ(runs[0]["status"], "queued");
    runs = own(p, "?count=5");
    ASSERT_EQ(runs.size(), 2u) << "no other player's run";
    EXPECT_EQ(runs[1]["run_id"], first);

    // Claimed in upload order: the first verifies, the second made another score.
    ASSERT_EQ(Claim("v").json["run_id"], first);
    EXPECT_EQ(own(p, "?count=5")[1]["status"], "verifying");
    Report("v", first, {{"replayed", 300}});
    ASSERT_EQ(Claim("v").json["run_id"], second);
    // The replay makes 400 where 450 was reported. A mismatch is no refusal: the run goes to
    // review and keeps both figures.
    Report("v", second, {{"replayed", 400}});
    runs = own(p, "?count=5");
    EXPECT_EQ(runs[0]["status"], "review");
    EXPECT_EQ(runs[0]["replayed"], 400);
    EXPECT_EQ(runs[1]["status"], "verified");
    EXPECT_EQ(runs[1]["replayed"], 300);

    // Counts out of range are refused and not moved to the nearest one allowed: 0 and 101 get a
    // 400 just as a word does.
    for (const char* bad : {"?count=0", "?count=101", "?count=x"})
        EXPECT_EQ(c.Send("GET", std::string("/v1/tournament-runs") + bad, "", p.ticket).status, 400)
            << bad;
    EXPECT_EQ(c.Send("GET", "/v1/tournament-runs", "", "").status, 401);
    Reply put = c.Send("PUT", "/v1/tournament-runs", "", p.ticket);
    EXPECT_EQ(put.status, 405);
}

TEST_F(RunsTest, AKilledVerifiersRunGoesToAnotherWhoseVerdictAloneCounts) {
    Player p = c.Login("device-1");
    const std::string id = Run(p, 300);
    ASSERT_EQ(Claim("dies").status, 200);
    srv.clock().Advance(std::chrono::seconds(29));
    EXPECT_EQ(Claim("second").status, 204) << "still leased";
    // 29 + 2 = 31 seconds since the claim, one past the 30 s lease. The run is handed out again by
    // the next claim itself; the test calls nothing else to free it.
    srv.clock().Advance(std::chrono::seconds(2));
    Reply taken = Claim("second");
    ASSERT_EQ(taken.status, 200);
    EXPECT_EQ(taken.json["run_id"], id);
    EXPECT_EQ(Report("dies", id, {{"replayed", 1}}).status, 409) << "its lease went to another";
    EXPECT_EQ(Report("second", id, {{"replayed", 300}}).json["status"], "verified");
    // Each claim counts as an attempt: one for the verifier that died and one for its successor.
    // The query needs no WHERE because the test makes a single run.
    EXPECT_EQ(srv.Scalar("SELECT attempts FROM tournament_runs"), 2);
}

TEST_F(RunsTest, AKeyHolderThatClaimsAndNeverReportsCannotGetAnHonestRunRefused) {
    Player p = c.Login("device-1");
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(Run(p, 100 + i));
    // It claims as fast as it is let, and lets every lease run out, for far longer than it once
    // took to refuse all twenty.
    int held = 0;
    // The number of rounds matters. The first leases lapse at 30 s and the rest lasts until 630 s,
    // so round 21, at 651 s, claims again. Those lapse at 681 s and the next rest lasts until 1281
    // s, while the last round is at 39 * 31 = 1209 s. From 43 rounds on, the count below would
    // grow.
    for (int round = 0; round < 40; ++round) {
        while (Claim("hog").status == 200) ++held;
        srv.clock().Advance(std::chrono::seconds(31));
    }
    EXPECT_EQ(held, 3 * 2) << "its three leases, once more after its rest, and no more";
    for (const auto& id : ids) EXPECT_EQ(Status(p, id), "queued") << "back in the queue";

    // An honest verifier afterwards verifies every one of them.
    for (int i = 0; i < 20; ++i) {
        // Claim and report alternate, so this verifier holds one run at a time and stays clear of
        // the cap. It replays whatever score the claim names, so the order of the runs does not
        // matter.
        Reply claim = Claim("honest");
        ASSERT_EQ(claim.status, 200) << i << claim.body;
        ASSERT_EQ(Report("honest", claim.json["run_id"], {{"replayed", claim.json["score"]}})
                      .json["status"],
                  "verified");
    }
    for (const auto& id : ids) EXPECT_EQ(Status(p, id), "verified");
    EXPECT_EQ(Claim("honest").status, 204);
}

// Follows two verifiers through the cap, the lapses and the rest. The clock moves in steps chosen
// around the 30 s lease and the 600 s rest, so changing one step shifts the figures after it.
TEST_F(RunsTest, AVerifierHoldsAFewRunsAtATimeAndRestsWhenItsLeasesKeepRunningOut) {
    Player p = c.Login("device-1");
    for (int i = 0; i < 8; ++i) Run(p, 10 * i);
    std::vector<std::string> held;
    for (int i = 0; i < 3; ++i) held.push_back(Claim("v").json.value("run_id", ""));
    Reply more = Claim("v");
    EXPECT_EQ(more.status, 429);
    EXPECT_EQ(more.json["error"], "too_many_leases") << more.body;
    EXPECT_EQ(more.Header("Retry-After"), "1");
    EXPECT_EQ(Claim("w").status, 200) << "the cap is per name";
    // Only the status is checked, not the verdict: the eight runs share one upload time, so the
    // test does not rely on held[0] being the one that scored 0.
    ASSERT_EQ(Report("v", held[0], {{"replayed", 0}}).status, 200);
    EXPECT_EQ(Claim("v").status, 200) << "a verdict frees a place";

    // All four leases run out; each counts against its verifier, not its run.
    srv.clock().Advance(std::chrono::seconds(31));
    EXPECT_EQ(Claim("w").status, 200) << "one lapse is not a habit";
    // Three leases of v ran out together, the two kept from the start and the one taken after its
    // verdict. One lapse left w free to claim; three send v to rest.
    Reply resting = Claim("v");
    EXPECT_EQ(resting.status, 429);
    EXPECT_EQ(resting.json["error"], "verifier_resting") << resting.body;
    // The rest is counted from the end of the lease at 30 s, not from this refused claim at 31 s:
    // 600 - 1 = 599.
    EXPECT_EQ(resting.Header("Retry-After"), "599") << "600 s after its last lease ran out";
    EXPECT_EQ(Report("v", held[1], {{"replayed", 10}}).status, 409) << "the run went back";
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM tournament_runs WHERE status = 'refused'"), 0);

    // The newlines around each line make the value match whole, so that 3 is not found in 30. For
    // w the lapsed lease is gone from the count and only its new one is left.
    const std::string page = c.Send("GET", "/metrics", "", kAdminKey).body;
    EXPECT_NE(page.find("\nhoserush_verifier_lapses{verifier=\"v\"} 3\n"), std::string::npos)
        << page;
    EXPECT_NE(page.find("\nhoserush_verifier_leases{verifier=\"w\"} 1\n"), std::string::npos);

    // After its rest one more chance: a lapse sends it back to rest, a verdict makes it whole.
    srv.clock().Advance(std::chrono::seconds(599));
    Reply again = Claim("v");
    ASSERT_EQ(again.status, 200) << again.body;
    srv.clock().Advance(std::chrono::seconds(31));
    EXPECT_EQ(Claim("v").json["error"], "verifier_resting");
    srv.clock().Advance(std::chrono::seconds(600));
    again = Claim("v");
    ASSERT_EQ(again.status, 200);
    // Replaying exactly the claimed score gives a verdict, which wipes the lapses. Without it the
    // three claims below would not show a clean start.
    ASSERT_EQ(Report("v", again.json["run_id"], {{"replayed", again.json["score"]}}).status, 200);
    // No lease is given back between these claims, so v fills its whole cap of three again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Claim("v").status, 200) << i;
}

// Apart from the first two cases, each bad upload goes to the same run. That works because a
// refusal leaves the run started and open to the next upload.
TEST_F(RunsTest, UploadsThatCannotCountAreRefusedWithTheirReason) {
    Player p = c.Login("device-1");
    Player other = c.Login("device-2");
    const std::string mine = c.Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
    Json huge = Recipe();  // past the recipe's limit, within the upload's body
    huge["pad"] = std::string(1024 * 1024, 'x');
    struct Case {
        const char* what;
        std::string id;
        // The uploader is part of the case, since another player's run must be answered just like
        // a run that does not exist: 404 and unknown_run.
        const Player* by;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"no such run", "00000000000000000000000000000000", &p,
         Json{{"score", 1}, {"recipe", Recipe()}}.dump(), 404, "unknown_run"},
        {"another player's run", mine, &other, Json{{"score", 1}, {"recipe", Recipe()}}.dump(), 404,
         "unknown_run"},
        {"no recipe", mine, &p, Json{{"score", 1}}.dump(), 400, "invalid_recipe"},
        {"a recipe that is no object", mine, &p, Json{{"score", 1}, {"recipe", "x"}}.dump(), 400,
         "invalid_recipe"},
        {"no build", mine, &p, Json{{"score", 1}, {"recipe", Json::object()}}.dump(), 400,
         "invalid_recipe"},
        {"a build that is a path", mine, &p,
         Json{{"score", 1}, {"recipe", Recipe("../etc")}}.dump(), 400, "invalid_recipe"},
        {"a huge recipe", mine, &p, Json{{"score", 1}, {"recipe", huge}}.dump(), 413,
         "recipe_too_large"},
        {"a negative score", mine, &p, Json{{"score", -1}, {"recipe", Recipe()}}.dump(), 400,
         "invalid_argument"},
        {"a score that is no number", mine, &p, Json{{"score", "9"}, {"recipe", Recipe()}}.dump(),
         400, "invalid_argument"},
    };
    for (const Case& k : cases) {
        Reply r = c.Send("POST", "/v1/tournament-runs/" + k.id + "/upload", k.body, k.by->ticket);
        EXPECT_EQ(r.status, k.status) << k.what << ": " << r.body;
        EXPECT_EQ(r.json["error"], k.code) << k.what;
    }
    EXPECT_EQ(Status(p, mine), "started") << "nothing was queued";

    // The same upload again (its answer lost) is answered alike; another is refused.
    EXPECT_EQ(Upload(p, mine, 7, Recipe()).status, 202);
    EXPECT_EQ(Upload(p, mine, 7, Recipe()).status, 202);
    EXPECT_EQ(Upload(p, mine, 8, Recipe()).json["error"], "run_uploaded");

    // Needs a run of its own, because the one above is already uploaded. One second past an hour
    // after it was handed out, it can no longer be uploaded.
    const std::string late = c.Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
    srv.clock().Advance(std::chrono::hours(1) + std::chrono::seconds(1));
    EXPECT_EQ(Upload(p, late, 7, Recipe()).json["error"], "run_expired");
}

TEST_F(RunsTest, ARecipeMayBeLargerThanAnyOtherBody) {
    Player p = c.Login("device-1");
    // Two minutes of aiming: a pointer event nearly every frame.
    Json recipe = Recipe("test-build", 7000);
    ASSERT_GT(recipe.dump().size(), 64u * 1024);
    const std::string id = Run(p, 10, recipe);
    EXPECT_EQ(Status(p, id), "queued");
    // Spaces are valid inside a JSON object, so the body is well formed and only its size can be
    // the reason for the 413.
    const std::string big(100 * 1024, ' ');
    EXPECT_EQ(c.Send("POST", "/v1/statistics", "{" + big + "}", p.ticket).status, 413)
        << "other calls keep their limit";
    // The path begins like an upload but goes on, and it gets the small limit: the larger one
    // belongs to the upload path alone, not to what starts with it.
    EXPECT_EQ(c.Send("POST", "/v1/tournament-runs/x/upload/more", "{" + big + "}", p.ticket).status,
              413);
}

// Runs are put in every state at once and then asked for by their owner and by a stranger. Only
// the verified one is given out, by the recipe call and on the boards.
TEST_F(RunsTest, AnyPlayerWatchesAVerifiedRunAndNoOtherRunLeavesItsOwner) {
    Player ann = c.Login("device-1");
    ASSERT_EQ(
        c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Ann"})", ann.ticket).status,
        200);
    Player watcher = c.Login("device-2");
    Score(ann, 420);
    const Json recipe = Recipe("test-build", 40);
    const std::string verified = Run(ann, 420, recipe);
    ASSERT_EQ(Claim("v1").status, 200);
    ASSERT_EQ(Report("v1", verified, {{"replayed", 420}}).json["status"], "verified");
    // One of each other state: under review, refused, being verified, queued, still played.
    // Uploaded a second apart, so that the queue hands them out in this order.
    std::vector<std::string> later;
    for (int score : {900, 10, 20, 30}) {
        srv.clock().Advance(std::chrono::seconds(1));
        later.push_back(Run(ann, score));
    }
    const std::string review = later[0], refused = later[1], verifying = later[2],
                      queued = later[3];
    ASSERT_EQ(Claim("v1").status, 200);
    ASSERT_EQ(Report("v1", review, {{"replayed", 100}}).json["status"], "review");
    ASSERT_EQ(Claim("v1").status, 200);
    ASSERT_EQ(Report("v1", refused, {{"refused", "The recipe cannot be read."}}).status, 200);
    // Never reported, so v1 keeps this lease to the end of the checks. The clock moves just one
    // second before v2 claims, which keeps this run out of the queue.
    ASSERT_EQ(Claim("v1").json["run_id"], verifying);
    const std::string played = c.Send("POST", "/v1/tournament-runs", "", ann.ticket).json["run_id"];

    auto recipeOf = [&](const std::string& id, const std::string& ticket) {
        return c.Send("GET", "/v1/tournament-runs/" + id + "/recipe", "", ticket);
    };
    for (int read = 0; read < 2; ++read) {  // the second from the server's memory
        Reply r = recipeOf(verified, watcher.ticket);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["run_id"], verified);
        EXPECT_EQ(r.json["display_name"], "Ann");
        EXPECT_EQ(r.json["score"], 420);
        EXPECT_EQ(r.json["build"], "test-build");
        // The clock has not been moved before this run was started, so the expected time is the
        // test clock's own beginning.
        EXPECT_EQ(r.json["started"], "2025-03-05T10:00:00Z");
        EXPECT_EQ(r.json["recipe"], recipe);
    }
    // A new name shows at once, beside the recipe kept.
    ASSERT_EQ(
        c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Anna"})", ann.ticket).status,
        200);
    EXPECT_EQ(recipeOf(verified, watcher.ticket).json["display_name"], "Anna");

    // The owner gets the same 404 as the watcher, even for their own runs. An unknown id and a
    // malformed one are answered alike, so the reply does not tell which ids exist.
    for (const std::string& id :
         {review, refused, verifying, queued, played, std::string(32, '0'), std::string("x")})
        for (const Player* who : {&watcher, &ann}) {
            Reply r = recipeOf(id, who->ticket);
            EXPECT_EQ(r.status, 404) << id << ": " << r.body;
            EXPECT_EQ(r.json["error"], "unknown_run") << id;
        }
    EXPECT_EQ(recipeOf(verified, "").status, 401);
    EXPECT_EQ(
        c.Send("POST", "/v1/tournament-runs/" + verified + "/recipe", "", watcher.ticket).status,
        405);

    // The board's row carries the run behind its verified score; a row without one, nothing.
    Score(watcher, 100);
    Json board = Board(watcher);
    ASSERT_EQ(board.size(), 2u);
    EXPECT_EQ(board[0]["verified_run_id"], verified) << board.dump();
    EXPECT_EQ(board[0]["verified_run_build"], "test-build");
    EXPECT_TRUE(board[1]["verified_run_id"].is_null());
    EXPECT_TRUE(board[1]["verified_run_build"].is_null());
    Json around = c.Send("GET", "/v1/leaderboards/PlayerScoreDaily/around-me", "", ann.ticket).json;
    EXPECT_EQ(around["entries"][0]["verified_run_id"], verified) << around.dump();
    // A better run verified later takes the row; the first stays watchable.
    srv.clock().Advance(std::chrono::seconds(1));
    const std::string better = Run(ann, 600);
    // The older run comes out of the queue first and has to be dealt with before the better one.
    // Verified at 30, it stays below 420 and does not touch the board's row.
    ASSERT_EQ(Claim("v2").json["run_id"], queued);
    ASSERT_EQ(Report("v2", queued, {{"replayed", 30}}).status, 200);
    ASSERT_EQ(Claim("v2").json["run_id"], better);
    ASSERT_EQ(Report("v2", better, {{"replayed", 600}}).json["status"], "verified");
    EXPECT_EQ(Board(watcher)[0]["verified_run_id"], better);
    EXPECT_EQ(recipeOf(verified, watcher.ticket).status, 200);
    // Next week's board has no run of this week.
    srv.clock().Advance(std::chrono::hours(24 * 7));
    // A new score is needed for Ann to have a row in the new week; her old runs are still verified
    // but belong to the week before.
    Score(ann, 5);
    EXPECT_TRUE(Board(ann)[0]["verified_run_id"].is_null());
}

// Recipes read per player.
class RecipeLimitTest : public RunsTest {
protected:
    RecipeLimitTest()
        : RunsTest([](Settings& s) {
              // Two reads a minute with two at hand from the start, so one comes back every 30
              // seconds.
              s.limits.recipe_reads_per_player = {2, std::chrono::minutes(1), 2};
          }) {}
};

TEST_F(RecipeLimitTest, EachPlayerReadsSoManyRecipesAMinuteWhetherTheRunsExistOrNot) {
    Player ann = c.Login("device-1");
    Player watcher = c.Login("device-2");
    Player other = c.Login("device-3");
    const std::string id = Run(ann, 420);
    ASSERT_EQ(Claim("v1").status, 200);
    ASSERT_EQ(Report("v1", id, {{"replayed", 420}}).status, 200);
    auto read = [&](const Player& who, const std::string& run) {
        return c.Send("GET", "/v1/tournament-runs/" + run + "/recipe", "", who.ticket);
    };
    // A read that finds nothing costs as much as one that succeeds: the 404 and the 200 use up
    // both reads and the third gets 429. If misses were free, ids could be tried without end.
    EXPECT_EQ(read(watcher, std::string(32, 'f')).status, 404);
    EXPECT_EQ(read(watcher, id).status, 200);
    Reply refused = read(watcher, id);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json["error"], "rate_limited");
    EXPECT_EQ(refused.Header("Retry-After"), "30");
    EXPECT_EQ(read(other, id).status, 200) << "another player's bucket is their own";
    EXPECT_EQ(c.Send("GET", "/v1/tournament-runs/" + id, "", ann.ticket).status, 200)
        << "the player's other calls go on";
    // Exactly the Retry-After given above, which is enough for one read to come back.
    srv.clock().Advance(std::chrono::seconds(30));
    EXPECT_EQ(read(watcher, id).status, 200);
}

// The run_builds setting names the builds verified here.
class KnownBuildsTest : public RunsTest {
protected:
    KnownBuildsTest() : RunsTest([](Settings& s) { s.run_builds = {"test-build"}; }) {}
};

TEST_F(KnownBuildsTest, OnlyTheBuildsVerifiedHereAreQueued) {
    Player p = c.Login("device-1");
    const std::string id = c.Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
    // The refused build leaves the run as it was, so the next line can upload to the same id.
    EXPECT_EQ(Upload(p, id, 1, Recipe("old-build")).json["error"], "unknown_build");
    EXPECT_EQ(Upload(p, id, 1, Recipe()).status, 202);
}

TEST_F(RunsTest, ThePrizeGoesToTheTopVerifiedScoreAndAnInflatedOneIsKeptForReview) {
    Player honest = c.Login("honest");
    Player cheat = c.Login("cheat");
    Enrol(honest);
    Enrol(cheat);
    Score(honest, 300);
    const std::string fair = Run(honest, 300);
    Score(cheat, 900);
    const std::string inflated = Run(cheat, 900);
    // Both runs were uploaded at the same time on the clock, so the loop looks at the claimed id
    // to choose the replay and does not count on an order.
    for (int i = 0; i < 2; ++i) {
        Reply claim = Claim("v");
        ASSERT_EQ(claim.status, 200);
        // The replays: the honest run makes its score, the other far less than it said.
        const bool is_fair = claim.json["run_id"] == fair;
        Report("v", claim.json["run_id"], {{"replayed", is_fair ? 300 : 120}});
    }
    EXPECT_EQ(Status(cheat, inflated), "review");
    Reply review = c.Send("GET", "/v1/admin/runs?status=review", "", kAdminKey);
    ASSERT_EQ(review.json["runs"].size(), 1u) << review.body;
    EXPECT_EQ(review.json["runs"][0]["player_id"], cheat.id);
    EXPECT_EQ(review.json["runs"][0]["score"], 900);
    EXPECT_EQ(review.json["runs"][0]["replayed"], 120);
    EXPECT_EQ(c.Send("GET", "/v1/admin/runs", "", "wrong-key").status, 401);

    // The board stays sorted by reported score, so the inflated 900 remains above the honest 300.
    // What changes is the mark, and the prizes follow the mark.
    const Json board = Board(honest);
    EXPECT_EQ(board[0]["player_id"], cheat.id);
    EXPECT_EQ(board[0]["verified"], false);
    EXPECT_EQ(board[1]["verified"], true);

    const std::int64_t honest_before = c.Balance(honest, "BTC");
    // Forty days take the clock past the end of all three tournaments the run counted in, so a
    // single settlement pays 100 + 1000 + 10000 = 11100.
    srv.clock().Advance(std::chrono::hours(24 * 40));
    srv.server().SettleTournaments();
    EXPECT_EQ(c.Balance(honest, "BTC") - honest_before, 100 + 1000 + 10000);
    EXPECT_EQ(c.Balance(cheat, "BTC"), 0) << "never paid";
}

TEST_F(RunsTest, AnEndedTournamentWaitsForTheVerdictsOfItsRunsWithinTheGrace) {
    // One minute before midnight, so the run belongs to 5 March while the settlement ten minutes
    // into the next day finds it still unverified.
    srv.clock().Set(At("2025-03-05T23:59:00Z"));
    Player p = c.Login("device-1");
    Enrol(p);
    Score(p, 300);
    const std::string id = Run(p, 300);
    srv.clock().Set(At("2025-03-06T00:10:00Z"));
    srv.server().SettleTournaments();
    // 5 March 2025 starts at 1741132800, the 6th a day later.
    const auto settled = [&](std::int64_t day) {
        return srv.Scalar(
            "SELECT COUNT(*) FROM tournament_settlements WHERE kind = 'daily' AND "
            "period = " +
            std::to_string(day));
    };
    EXPECT_EQ(settled(1741132800), 0) << "the day waits for its run";
    ASSERT_EQ(Claim("v").status, 200);
    ASSERT_EQ(Report("v", id, {{"replayed", 300}}).status, 200);
    srv.clock().Advance(std::chrono::seconds(6));
    srv.server().SettleTournaments();
    EXPECT_EQ(c.Balance(p, "BTC"), 100) << "the day's prize, once its run is verified";

    // A run nobody re-plays holds the next day back for the grace only.
    srv.clock().Set(At("2025-03-06T23:59:00Z"));
    Player q = c.Login("device-2");
    Enrol(q);
    Score(q, 900);
    Run(q, 900);
    // An hour and a second after the day's end the grace is over, where ten minutes after it was
    // not. The day is settled although its only run has no verdict.
    srv.clock().Set(At("2025-03-07T01:00:01Z"));
    srv.server().SettleTournaments();
    EXPECT_EQ(settled(1741219200), 1);
    EXPECT_EQ(c.Balance(q, "BTC"), 0) << "an unverified score wins nothing";
}

TEST_F(RunsTest, ARecipeKeptTooDeepBeforeUploadsWereBoundedIsRefusedAndTheNextOneHandedOut) {
    Player p = c.Login("device-1");
    const std::string old = Run(p, 5);
    // Puts the damaged run ahead in the queue, so the claim has to get past it to reach the next
    // one.
    srv.clock().Advance(std::chrono::seconds(1));
    const std::string next = Run(p, 6);
    // As an older server kept it: 100 000 levels, which the claim's answer would have to walk.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    DbExec(srv.db_path(), "UPDATE tournament_runs SET recipe = '{\"build\":\"test-build\",\"x\":" +
                              deep + "}' WHERE id = '" + old + "'");
    // A single claim refuses the bad run and returns the one behind it. The verifier sees neither
    // an error nor an empty answer, and one bad row cannot block the queue.
    Reply claim = Claim("v1");
    ASSERT_EQ(claim.status, 200) << claim.body.substr(0, 300);
    EXPECT_EQ(claim.json["run_id"], next);
    Json refused = c.Send("GET", "/v1/tournament-runs/" + old, "", p.ticket).json;
    EXPECT_EQ(refused["status"], "refused");
    EXPECT_EQ(refused["reason"], "The recipe is nested deeper than 64 levels.");
    EXPECT_EQ(Claim("v2").status, 204);
}

// A score is a 32-bit figure wherever it comes in: the statistic, the high score, the run's
// upload and its replay take the same range.
TEST_F(RunsTest, ScoresPast32BitsAreRefusedWhereverTheyComeIn) {
    Player p = c.Login("device-1");
    const std::function<int(const std::string&)> entries[] = {
        [&](const std::string& v) {
            return c
                .Send("POST", "/v1/statistics",
                      R"({"statistics":[{"name":"PlayerScore","value":)" + v + "}]}", p.ticket)
                .status;
        },
        [&](const std::string& v) {
            return c.CallRaw(p, "UpdateHighScore", R"({"args":{"amount":)" + v + "}}").status;
        },
        [&](const std::string& v) {
            const std::string id =
                c.Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
            return c
                .Send("POST", "/v1/tournament-runs/" + id + "/upload",
                      R"({"recipe":{"build":"uploads-only"},"score":)" + v + "}", p.ticket)
                .status;
        },
        [&](const std::string& v) {
            // A verifier of its own each time: a refused report leaves the run leased to it.
            const std::string id = Run(p, 5), verifier = "v" + id;
            EXPECT_EQ(Claim(verifier).json["run_id"], id);
            return c
                .Send("POST", "/v1/verifier/runs/" + id,
                      R"({"verifier":")" + verifier + R"(","replayed":)" + v + "}", kAdminKey)
                .status;
        },
    };
    // 2147483647 is 2^31 - 1, the largest accepted. The others would slip through a careless
    // conversion: 2147483648 wraps to a negative 32-bit number, 18446744073709551615 to -1, and
    // 2147483647.5 cut to a whole number is the allowed maximum.
    const std::pair<const char*, bool> values[] = {
        {"2147483647", true},
        {"2147483648", false},
        {"9223372036854775807", false},
        {"18446744073709551615", false},
        {"1e19", false},
        {"2147483647.5", false},
    };
    for (std::size_t i = 0; i < std::size(entries); ++i)
        for (const auto& [value, accepted] : values) {
            const int status = entries[i](value);
            if (accepted)
                EXPECT_EQ(status / 100, 2) << "entry " << i << ", " << value << ": " << status;
            else
                EXPECT_EQ(status, 400) << "entry " << i << ", " << value;
        }
}

TEST_F(RunsTest, TheVerifiersCallsAreTheOperatorsAlone) {
    Player p = c.Login("device-1");
    // Gives the last claim something to take; with an empty queue it would answer 204 and not 200.
    Run(p, 5);
    EXPECT_EQ(
        c.Send("POST", "/v1/verifier/claim", R"({"build":"test-build","verifier":"v"})", p.ticket)
            .status,
        401);
    // A claim names its verifier, which is a label on /metrics.
    const Json names[] = {nullptr, "", "two words", "../up", std::string(65, 'v'), 7};
    for (const Json& name : names) {
        Json body{{"build", "test-build"}};
        if (!name.is_null()) body["verifier"] = name;
        Reply r = c.Send("POST", "/v1/verifier/claim", body.dump(), kAdminKey);
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_NE(r.json.value("message", "").find("1 to 64 letters, digits or .-_+"),
                  std::string::npos)
            << r.body;
    }
    EXPECT_EQ(Claim(std::string(64, 'v')).status, 200);
    EXPECT_EQ(c.Send("GET", "/v1/verifier/claim", "", kAdminKey).status, 405);
}

}  // namespace
}  // namespace hrtest
