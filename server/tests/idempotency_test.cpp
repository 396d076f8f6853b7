// Idempotency-Key: a call sent again (a client resending after a dropped connection) gets the
// first answer and changes nothing, however late; the same key with other arguments is refused.
#include <gtest/gtest.h>

#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// Judges a keyed call from two sides: the reply (status, body and the Idempotent-Replayed header)
// and the stored state (ledger rows, balances, payouts), read after the first call and again after
// a repeat. Keyed function calls go through Call, while funding that should stay out of the key
// handling uses the client's own helpers. GoogleTest builds the fixture anew for each test, so
// each one starts with its own TestServer configured by Rules.
class IdempotencyTest : public ::testing::Test {
protected:
    // Static so that the same rules can go to the constructor and later to Restart; the map keys
    // must match the "type" argument the tests send.
    static void Rules(Settings& s) {
        s.economy.balance_rules["Test Sats"] = {"BTC", 1000, 0, 0};
        s.economy.balance_rules["Test Tokens"] = {"ZLR", 1000, 0, 0};
    }
    IdempotencyTest() : srv(Rules) {}

    Reply Call(const Player& p, const std::string& name, const Json& args, const std::string& key) {
        return srv.client().Send("POST", "/v1/functions/" + name, Json{{"args", args}}.dump(),
                                 p.ticket, "application/json", {{"Idempotency-Key", key}});
    }
    // Counts rows instead of summing amounts, so a second posting shows even if another one
    // cancels it out.
    std::int64_t Ledger(const Player& p) {
        return srv.Scalar("SELECT COUNT(*) FROM ledger WHERE player_id = '" + p.id + "'");
    }

    TestServer srv;
};

TEST_F(IdempotencyTest, ARepeatGetsTheFirstAnswerAndChangesNothing) {
    Player p = srv.client().Login("device-1");
    ASSERT_EQ(Call(p, "UpdateBalance", {{"amount", 500}, {"type", "Test Sats"}, {"symbol", "BTC"}},
                   "seed")
                  .status,
              200);
    // Pays for the enrollTournament case below, which costs 10 ZLR and would otherwise be answered
    // 409.
    ASSERT_EQ(Call(p, "UpdateBalance", {{"amount", 10}, {"type", "Test Tokens"}, {"symbol", "ZLR"}},
                   "fee")
                  .status,
              200);
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    struct Case {
        const char* function;
        Json args;
    };
    const Case cases[] = {
        {"UpdateBalance", {{"amount", 7}, {"type", "Test Sats"}, {"symbol", "BTC"}}},
        {"subtractPoint", {{"amount", 3}}},
        {"withdraw", {{"amount", 20}}},
        {"UpdateHighScore", {{"amount", 42}}},
        {"enrollTournament", nullptr},
        {"addPoint", {{"amount", 5}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Each case needs a fresh key, key-0 to key-5, because a key already used for another
        // function is answered 422.
        const std::string key = "key-" + std::to_string(n++);
        Reply first = Call(p, c.function, c.args, key);
        ASSERT_EQ(first.status, 200) << first.body;
        // Taken after the first call, so the baseline already holds its effect and any later
        // movement comes from a repeat.
        const std::int64_t ledger = Ledger(p), btc = srv.client().Balance(p, "BTC");
        const std::int64_t payouts = srv.Scalar("SELECT COUNT(*) FROM payouts");
        // The second round shows that replaying an answer does not use it up.
        for (int again = 0; again < 2; ++again) {
            Reply repeat = Call(p, c.function, c.args, key);
            EXPECT_EQ(repeat.status, 200);
            EXPECT_EQ(repeat.json, first.json);
            EXPECT_EQ(repeat.Header("Idempotent-Replayed"), "true");
        }
        EXPECT_EQ(Ledger(p), ledger);
        EXPECT_EQ(srv.client().Balance(p, "BTC"), btc);
        EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM payouts"), payouts);
    }
    // Statistics carry the key the same way.
    auto post = [&](int value) {
        return srv.client().Send(
            "POST", "/v1/statistics",
            Json{{"statistics", {{{"name", "PlayerScore"}, {"value", value}}}}}.dump(), p.ticket,
            "application/json", {{"Idempotency-Key", "stats-1"}});
    };
    EXPECT_EQ(post(90).status, 200);
    EXPECT_EQ(post(90).Header("Idempotent-Replayed"), "true");
    // 95 is above 90, so a write that slipped through would show even if the board kept only the
    // best score.
    EXPECT_EQ(post(95).status, 422);
    EXPECT_EQ(srv.Scalar("SELECT value FROM statistics WHERE name = 'PlayerScore'"), 90);
}

TEST_F(IdempotencyTest, ARefusalIsNotKeptButAnAnswerSayingNoIs) {
    Player p = srv.client().Login("device-1");
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    // Sends no key, so funding cannot collide with the keys under test. A failed ASSERT_TRUE here
    // leaves only the lambda, and the test runs on.
    auto fund = [&](const char* symbol, int amount) {
        const char* type = std::string(symbol) == "ZLR" ? "Test Tokens" : "Test Sats";
        ASSERT_TRUE(srv.client().Succeeds(
            p, "UpdateBalance", {{"amount", amount}, {"type", type}, {"symbol", symbol}}));
    };
    // Refused with an error answer: nothing is kept, so the call sent again runs again.
    Reply poor = Call(p, "enrollTournament", nullptr, "enrol");
    ASSERT_EQ(poor.status, 409) << poor.body;
    fund("ZLR", 10);
    // Same key as the refused call; the empty replay header below proves that this one really ran.
    Reply enrolled = Call(p, "enrollTournament", nullptr, "enrol");
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    EXPECT_EQ(enrolled.Header("Idempotent-Replayed"), "");
    EXPECT_EQ(Call(p, "enrollTournament", nullptr, "enrol").Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(srv.client().Balance(p, "ZLR"), 0) << "one fee";

    // "withdraw" says no inside its answer, which is kept like any other answer.
    Reply broke = Call(p, "withdraw", {{"amount", 50}}, "payout");
    ASSERT_EQ(broke.status, 200);
    ASSERT_EQ(broke.json["result"]["success"], false);
    // 100 now covers the 50 asked for, so a withdrawal that ran again would succeed and leave 50;
    // the balance of 100 checked below rules that out.
    fund("BTC", 100);
    Reply repeat = Call(p, "withdraw", {{"amount", 50}}, "payout");
    EXPECT_EQ(repeat.json, broke.json);
    EXPECT_EQ(repeat.Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(srv.client().Balance(p, "BTC"), 100);
}

TEST_F(IdempotencyTest, AKeyIsKeptForGoodAndBelongsToOnePlayerAndOneRequest) {
    Player p = srv.client().Login("device-1"), q = srv.client().Login("device-2");
    const Json credit = {{"amount", 10}, {"type", "Test Sats"}, {"symbol", "BTC"}};
    ASSERT_EQ(Call(p, "UpdateBalance", credit, "k1").status, 200);

    // Only the amount differs, 11 instead of 10, which is enough to make it another request.
    Reply other =
        Call(p, "UpdateBalance", {{"amount", 11}, {"type", "Test Sats"}, {"symbol", "BTC"}}, "k1");
    EXPECT_EQ(other.status, 422);
    EXPECT_EQ(other.json["error"], "idempotency_key_reused");
    EXPECT_EQ(Call(p, "addPoint", {{"amount", 10}}, "k1").status, 422) << "another function";
    // This runs as a new call and credits the second player 10, which the balance check after the
    // restart confirms.
    EXPECT_EQ(Call(q, "UpdateBalance", credit, "k1").Header("Idempotent-Replayed"), "")
        << "keys are per player";

    // A year and a restart later the repeat still changes nothing.
    srv.clock().Advance(24h * 400);
    srv.Restart(Rules);
    // The replay is matched through a new login on a restarted server, so it rests on the stored
    // player and key, not on anything held in memory.
    Player back = srv.client().Login("device-1", false);
    EXPECT_EQ(Call(back, "UpdateBalance", credit, "k1").Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(srv.client().Balance(back, "BTC"), 10);
    EXPECT_EQ(srv.client().Balance(srv.client().Login("device-2", false), "BTC"), 10);

    // A key of 129 characters and one with a space are refused outright.
    for (const std::string& bad : {std::string(129, 'k'), std::string("two words")})
        EXPECT_EQ(Call(back, "UpdateBalance", credit, bad).status, 400) << bad;
    // Without a key every call counts, as before.
    EXPECT_EQ(srv.client().Call(back, "UpdateBalance", credit)["success"], true);
    // 10 from k1 plus 10 from the call without a key; had either refused key been applied, this
    // would be 30 or more.
    EXPECT_EQ(srv.client().Balance(back, "BTC"), 20);
}

}  // namespace
}  // namespace hrtest
