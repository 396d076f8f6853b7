// The economy over HTTP: credit rules and daily caps, withdrawals and the daily allowance,
// tournaments and the weekly prize, referrals, follows, the ZEBEDEE link and wallet withdrawals.
// The clock is moved by hand across day, week and month boundaries.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// Each test gets its own server, database and hand-moved clock. Tests act through the HTTP client
// as a game would, then check the stored rows through srv, so an answer and what it left in the
// database are compared separately.
class EconomyTest : public ::testing::Test {
protected:
    // Tickets outlive the weeks these tests walk through; their expiry is the API tests' concern.
    static void Patient(Settings& s) {
        // 400 days, longer than the longest stretch a test here moves the clock in one go.
        s.session_ttl = std::chrono::hours(24 * 400);
        // The clock stands still while a test makes a whole day's calls.
        s.limits.calls_per_player.burst = 10'000;
    }
    // Derived fixtures pass their settings in as a function, because the server is built in this
    // initializer list, before a derived constructor's body could change anything.
    explicit EconomyTest(std::function<void(Settings&)> tweak = {})
        : srv([tweak](Settings& s) {
              // The tweak runs last, so it can override what Patient() set.
              Patient(s);
              if (tweak) tweak(s);
          }) {}
    // Through srv.client(), which a restart replaces.
    bool Credit(const Player& p, int amount, const std::string& type, const std::string& symbol) {
        // Returns whether the credit was granted and asserts nothing itself. Loops that ignore the
        // result rely on a later balance or enrolment check to notice a refusal.
        return srv.client().Succeeds(p, "UpdateBalance",
                                     {{"amount", amount}, {"type", type}, {"symbol", symbol}});
    }
    // Sats through the wheel: 100 a spin, five spins a day.
    void GiveSats(const Player& p, int spins) {
        // A sixth spin on the same day fails here. The assertion leaves this helper but not the
        // calling test, which goes on with fewer sats.
        for (int i = 0; i < spins; ++i) ASSERT_TRUE(Credit(p, 100, "SPIN WHEEL", "BTC"));
    }
    // The invariant behind the economy: a stored balance equals the sum of that player's ledger
    // rows in the same currency. A credit, fee, payout or refund that changed one without the
    // other shows up here.
    void ExpectLedgerMatches(const Player& p) {
        for (const char* currency : {"BTC", "ZLR"})
            EXPECT_EQ(srv.StoredBalance(p.id, currency), srv.LedgerSum(p.id, currency)) << currency;
    }

    TestServer srv;
    // Follows srv because it refers to a client inside it. Tests that restart the server must call
    // srv.client() again and not use this reference.
    Client& c = srv.client();
};

TEST_F(EconomyTest, UpdateBalanceCreditsOnlyWhatTheRuleOfItsLabelAllows) {
    Player p = c.Login("device-1");
    struct Case {
        const char* type;
        const char* symbol;
        int amount;
        bool credited;
    };
    // The rows run in order against one player. Two are granted, 1 ZLR and 100 sats; the others
    // fail on amount, on currency or on a label without a rule, and the label is compared with its
    // case, so "add zelnar" is unknown.
    const Case cases[] = {
        {"Add Zelnar", "ZLR", 1, true},   {"Add Zelnar", "ZLR", 2, false},
        {"Add Zelnar", "BTC", 1, false},  {"Add Zelnar", "ZLR", 0, false},
        {"SPIN WHEEL", "BTC", 100, true}, {"SPIN WHEEL", "BTC", 101, false},
        {"SPIN WHEEL", "ZLR", 5, false},  {"SPIN WHEEL", "BTC", -5, false},
        {"Level Won", "ZLR", 1, false},   {"add zelnar", "ZLR", 1, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(Credit(p, k.amount, k.type, k.symbol), k.credited)
            << k.type << " " << k.symbol << " " << k.amount;
    EXPECT_EQ(c.Balance(p, "ZLR"), 1);
    EXPECT_EQ(c.Balance(p, "BTC"), 100);
    // Refused credits leave no ledger row, so ten attempts give two.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger"), 2);
    EXPECT_EQ(
        srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'SPIN WHEEL' AND amount = 100"), 1);
    ExpectLedgerMatches(p);
}

// A balance read may answer from memory; a credit committed by another instance on the same
// store still shows in the next read on each, and so does one of its own.
TEST_F(EconomyTest, EachInstanceReadsTheBalancesAnotherOneCommitted) {
    // A second server inside the test process, on the same store and with its own port picked by
    // the system.
    Settings other;
    other.listen = "127.0.0.1:0";
    UseStore(other, srv.db_path());
    // Both servers share the fixture's clock, which srv owns. The empty deleter keeps this pointer
    // from freeing it when the second server goes away.
    other.clock = std::shared_ptr<hoserush::server::Clock>(&srv.clock(), [](auto*) {});
    other.log = [](const std::string&) {};
    Patient(other);
    Server second(std::move(other));
    second.Start();
    Client there(second.Port());
    // Logged in on the first instance alone; the ticket has to work on the second one as well,
    // since both use one store.
    Player p = c.Login("device-1");
    std::int64_t credited = 0;
    for (int round = 0; round < 12; ++round) {
        // Even rounds write through the first instance and odd ones through the second, so each in
        // turn holds a balance that the other has just made out of date.
        Client& writer = round % 2 ? there : c;
        ASSERT_TRUE(writer.Succeeds(p, "UpdateBalance",
                                    {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
        ++credited;
        // Read twice on each side: the second read may come from memory.
        for (int read = 0; read < 2; ++read) {
            EXPECT_EQ(c.Balance(p, "ZLR"), credited) << "round " << round;
            EXPECT_EQ(there.Balance(p, "ZLR"), credited) << "round " << round;
        }
        EXPECT_EQ(there.Balance(p, "BTC"), 0);
    }
    // Stopped before the final check and before the fixture tears down the clock and the store it
    // shares.
    second.Stop();
    ExpectLedgerMatches(p);
}

TEST_F(EconomyTest, DailyCapsHoldUntilTheUtcDayEnds) {
    srv.clock().Set(At("2025-03-05T23:59:00Z"));
    Player p = c.Login("device-1");
    // 200 credits of one token fill the day's cap, so the next one is refused although its amount
    // is allowed.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Credit(p, 1, "Add Zelnar", "ZLR"), true) << i;
    EXPECT_EQ(Credit(p, 1, "Add Zelnar", "ZLR"), false);
    GiveSats(p, 5);
    EXPECT_EQ(Credit(p, 10, "SPIN WHEEL", "BTC"), false) << "five spins a day";
    // Five calls of 10 points use up the day's 50, so even a single further point is refused.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(c.Succeeds(p, "addPoint", {{"amount", 10}}), true);
    EXPECT_EQ(c.Succeeds(p, "addPoint", {{"amount", 1}}), false) << "50 points a day";
    EXPECT_EQ(c.Succeeds(p, "addPoint", {{"amount", 11}}), false);

    // The last second of the day still counts against the old caps, and midnight itself opens new
    // ones. The two clock settings pin the boundary from both sides.
    srv.clock().Set(At("2025-03-05T23:59:59Z"));
    EXPECT_EQ(Credit(p, 1, "Add Zelnar", "ZLR"), false);
    srv.clock().Set(At("2025-03-06T00:00:00Z"));
    EXPECT_EQ(Credit(p, 1, "Add Zelnar", "ZLR"), true);
    EXPECT_TRUE(Credit(p, 100, "SPIN WHEEL", "BTC"));
    EXPECT_EQ(c.Succeeds(p, "addPoint", {{"amount", 10}}), true);
    EXPECT_EQ(c.Balance(p, "ZLR"), 201);
    // Points are kept in the BTC balance: 500 from five spins and 50 from points on the first day,
    // then 100 and 10 on the second.
    EXPECT_EQ(c.Balance(p, "BTC"), 500 + 50 + 100 + 10);
    ExpectLedgerMatches(p);
}

TEST_F(EconomyTest, PointsAreReadAsTextAndNeverGoBelowZero) {
    Player p = c.Login("device-1");
    c.Call(p, "addPoint", {{"amount", 10}});
    Json points = c.Call(p, "getPoints", nullptr, true);
    // The data is the text "10", not a number, while getZelnar below answers with the number 0.
    // The game depends on each form, so the whole answer is compared.
    EXPECT_EQ(points, Json({{"type", "getPoints"}, {"success", true}, {"data", "10"}}));
    // Taking 11 from 10 must fail outright. The later subtraction of exactly 10 succeeds, which
    // shows that the refused one took nothing.
    EXPECT_EQ(c.Succeeds(p, "subtractPoint", {{"amount", 11}}), false);
    EXPECT_EQ(c.Succeeds(p, "subtractPoint", {{"amount", 0}}), false);
    EXPECT_EQ(c.Succeeds(p, "subtractPoint", {{"amount", 10}}), true);
    EXPECT_EQ(c.Call(p, "getPoints")["data"], "0");
    // An unknown currency is answered with success false and a numeric 0, so a reader of the data
    // still finds a number.
    Json unknown = c.Call(p, "GetBalance", {{"symbol", "ETH"}});
    EXPECT_EQ(unknown["success"], false);
    EXPECT_EQ(unknown["data"], 0);
    EXPECT_EQ(c.Call(p, "getZelnar"),
              Json({{"type", "getZelnar"}, {"success", true}, {"data", 0}}));
    ExpectLedgerMatches(p);
}

TEST_F(EconomyTest, CreateUserIsIdempotent) {
    Player p = c.Login("device-1");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Call(p, "createUser")["success"], true);
    // Two rows, one for each currency, however often the call is repeated.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM balances WHERE player_id = '" + p.id + "'"), 2);
    EXPECT_EQ(c.Balance(p, "BTC"), 0);
}

TEST_F(EconomyTest, WithdrawNeedsALinkedAccountAndKeepsToTheDailyAllowance) {
    Player p = c.Login("device-1");
    // 300 sats, more than a day's allowance of 200, so that the allowance is what stops the later
    // withdrawals and not the balance.
    GiveSats(p, 3);
    Json unlinked = c.Call(p, "withdraw", {{"amount", 10}});
    EXPECT_EQ(unlinked["success"], false);
    EXPECT_EQ(unlinked["data"], "please login with ZEBEDEE");
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);

    struct Step {
        int amount;
        bool paid;
    };
    // Traced with 300 sats: -3 and 301 are refused; 150 is paid and leaves 50 of the day's 200; 60
    // is too much; 50 is paid and uses the allowance up; then even 1 is refused.
    const Step steps[] = {{-3, false}, {301, false}, {150, true},
                          {60, false}, {50, true},   {1, false}};
    for (const auto& s : steps) {
        Json r = c.Call(p, "withdraw", {{"amount", s.amount}});
        EXPECT_EQ(r["type"], "withdraw");
        EXPECT_EQ(r["success"], s.paid) << s.amount << ": " << r;
        EXPECT_FALSE(r["data"].get<std::string>().empty());
    }
    EXPECT_EQ(c.Balance(p, "BTC"), 100);
    // A withdrawal takes the sats and queues a payout; the rows reach 'paid' during settlement, so
    // this comes before the counts below.
    ASSERT_TRUE(srv.SettlePayouts());
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "200");
    Reply login = c.Send("POST", "/v1/login/custom-id", R"({"custom_id": "device-1"})");
    // The login answer reports the same figure under SR as getsatRedeemed gives as text.
    EXPECT_EQ(login.json["virtual_currency"]["SR"], 200);
    EXPECT_EQ(srv.Scalar(
                  "SELECT COUNT(*) FROM payouts WHERE status = 'paid' AND destination = 'firefan'"),
              2);
    EXPECT_EQ(srv.Scalar("SELECT SUM(amount) FROM payouts WHERE status = 'paid'"), 200);

    // The test runs at 10:00 UTC, hence the 14 hours to midnight.
    Json wait = c.Call(p, "hasDayPassed");
    EXPECT_EQ(wait["success"], false);
    EXPECT_EQ(wait["data"], "14:00:00 left until the next day.");
    EXPECT_EQ(c.Succeeds(p, "setsatRedeemed"), false) << "today's allowance never reopens";
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 1}})["success"], false);
    // The game asks for the rest of the allowance: 0 once it is used up, and the answer that
    // pays nothing starts its wait for the next day.
    const std::string come_back =
        "All of today's 200 sats have been withdrawn. Your next withdrawal is possible in "
        "14:00:00.";
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 0}}),
              Json({{"type", "withdraw"}, {"success", true}, {"data", come_back}}));
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 1}})["data"], come_back);
    // A negative amount is refused even now; only a request for exactly 0 gets the successful
    // answer that pays nothing.
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", -1}})["success"], false);
    EXPECT_EQ(c.Balance(p, "BTC"), 100);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM payouts"), 2);

    srv.clock().Set(At("2025-03-06T00:00:00Z"));
    EXPECT_EQ(c.Call(p, "hasDayPassed")["success"], true);
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "0");
    // On the new day the reset is accepted. It marks the counter as today's, so hasDayPassed turns
    // false although nothing has been withdrawn yet.
    EXPECT_EQ(c.Succeeds(p, "setsatRedeemed"), true);
    EXPECT_EQ(c.Call(p, "hasDayPassed")["success"], false) << "the counter now belongs to today";
    // Takes the 100 sats left over from yesterday, well within the new allowance of 200.
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 100}})["success"], true);
    EXPECT_EQ(c.Balance(p, "BTC"), 0);
    ExpectLedgerMatches(p);
}

// The game asks for nothing once its count of the day says the allowance is used up. On a new
// day that count is yesterday's; the answer says so, and the game's next request takes sats.
TEST_F(EconomyTest, ARequestOfNothingWhileSatsAreLeftTodaySaysTheDayHasPassed) {
    Player p = c.Login("device-1");
    GiveSats(p, 3);
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    // The answer to a withdraw call, yet its type is hasDayPassed. The game tells the two
    // situations apart by that field, so the tests compare it and not just the text.
    const Json day_passed = {
        {"type", "hasDayPassed"},
        {"success", true},
        {"data", "A new day has begun: you can withdraw up to 200 sats today."}};
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 0}}), day_passed);
    ASSERT_EQ(c.Call(p, "withdraw", {{"amount", 200}})["success"], true);
    // With the day's 200 gone, the same request of 0 now comes back under its own type.
    Json used_up = c.Call(p, "withdraw", {{"amount", 0}});
    EXPECT_EQ(used_up["type"], "withdraw") << "the answer that starts the game's wait";
    EXPECT_EQ(used_up["success"], true);

    srv.clock().Set(At("2025-03-06T00:00:00Z"));
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 0}}), day_passed);
    EXPECT_EQ(c.Balance(p, "BTC"), 100) << "nothing was paid for a request of nothing";
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM payouts"), 1);
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 100}})["success"], true);
    // The figure is what remains of the allowance, 200 - 100. It does not look at the balance,
    // which is 0 by this point.
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 0}}),
              Json({{"type", "hasDayPassed"},
                    {"success", true},
                    {"data", "A new day has begun: you can withdraw up to 100 sats today."}}));
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "100");
    ExpectLedgerMatches(p);
}

TEST_F(EconomyTest, HasDayPassedWithoutAnyWithdrawal) {
    Player p = c.Login("device-1");
    // A player who has never withdrawn counts as having a new day, so the first withdrawal has
    // nothing to wait for.
    EXPECT_EQ(c.Call(p, "hasDayPassed")["success"], true);
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "0");
}

// The payout provider is an outside service; this one refuses every payout.
class RefusingPayouts : public hoserush::server::PayoutProvider {
public:
    // A definite refusal with a reason, which settlement turns into a failed payout and a refund.
    Result Pay(const Request&) override {
        return {hoserush::server::TransferAnswer::Refused, "", "the payout service said no"};
    }
};

// Swaps the provider before the server is built; the rest of the fixture is unchanged.
class FailedPayoutTest : public EconomyTest {
protected:
    FailedPayoutTest()
        : EconomyTest(
              [](Settings& s) { s.payout_provider = std::make_shared<RefusingPayouts>(); }) {}
};

TEST_F(FailedPayoutTest, AFailedPayoutRefundsTheSatsAndTheAllowance) {
    Player p = c.Login("device-1");
    GiveSats(p, 3);
    srv.LinkZebedee(p, "firefan");
    Json r = c.Call(p, "withdraw", {{"amount", 200}});
    EXPECT_EQ(r["success"], true) << "queued; the provider answers later";
    // The provider is asked here. Until then the 200 sats are gone from the balance and counted
    // against the day.
    ASSERT_TRUE(srv.SettlePayouts());
    EXPECT_EQ(c.Balance(p, "BTC"), 300);
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "0");
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM payouts WHERE status = 'failed'"), 1);
    // The refund is a ledger row of its own and the withdrawal's row stays, so the ledger still
    // adds up to the balance of 300.
    EXPECT_EQ(
        srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'withdraw refund' AND amount = 200"),
        1);
    ExpectLedgerMatches(p);
}

TEST_F(EconomyTest, ScoresKeepTheBestOfEachPeriodAndResetInUtc) {
    // Sunday evening, the last day of March 2025: a day, a week and a month end together.
    srv.clock().Set(At("2025-03-30T12:00:00Z"));
    Player p = c.Login("device-1");
    c.Call(p, "UpdateHighScore", {{"amount", 700}});
    // A lower score after a higher one must leave 700 standing on each of the three boards.
    c.Call(p, "UpdateHighScore", {{"amount", 400}});
    auto top = [&](const std::string& statistic) {
        Reply r = c.Send("GET", "/v1/leaderboards/" + statistic, "", p.ticket);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json;
    };
    // An empty board gives a null value instead of an out-of-range entry, which is why the checks
    // below compare with nullptr.
    auto value = [&](const std::string& statistic) -> Json {
        Json board = top(statistic);
        return board["entries"].empty() ? Json() : board["entries"][0]["value"];
    };
    for (const char* s : {"PlayerScoreDaily", "PlayerScore", "PlayerScoreMonthly"})
        EXPECT_EQ(value(s), 700) << s;
    EXPECT_EQ(top("PlayerScoreDaily")["next_reset"], "2025-03-31T00:00:00Z");
    EXPECT_EQ(top("PlayerScore")["next_reset"], "2025-03-31T00:00:00Z");
    EXPECT_EQ(top("PlayerScoreMonthly")["next_reset"], "2025-04-01T00:00:00Z");

    srv.clock().Set(At("2025-03-31T00:00:00Z"));  // Monday: new day and new week
    EXPECT_EQ(value("PlayerScoreDaily"), nullptr);
    EXPECT_EQ(value("PlayerScore"), nullptr);
    // The 31st is still March, so the monthly board keeps the score that the daily and weekly
    // boards have dropped.
    EXPECT_EQ(value("PlayerScoreMonthly"), 700);
    // Lower than last week's 700, but it is the best of the new week and has to be taken as such.
    c.Call(p, "UpdateHighScore", {{"amount", 100}});
    EXPECT_EQ(value("PlayerScore"), 100);
    EXPECT_EQ(top("PlayerScore")["next_reset"], "2025-04-07T00:00:00Z");

    srv.clock().Set(At("2025-04-01T00:00:00Z"));  // Tuesday the 1st: new day and month only
    EXPECT_EQ(value("PlayerScoreDaily"), nullptr);
    // The week that began on 31 March runs on into April, so its score survives the change of
    // month.
    EXPECT_EQ(value("PlayerScore"), 100);
    EXPECT_EQ(value("PlayerScoreMonthly"), nullptr);
    EXPECT_EQ(top("PlayerScoreMonthly")["next_reset"], "2025-05-01T00:00:00Z");
    EXPECT_EQ(c.Succeeds(p, "UpdateHighScore", {{"amount", -1}}), false);
}

TEST_F(EconomyTest, EnrolmentTakesTheFeeOncePerWeek) {
    Player p = c.Login("device-1");
    EXPECT_EQ(c.Call(p, "isEnrolledInTournament", nullptr, true)["success"], false);
    EXPECT_EQ(c.Succeeds(p, "enrollTournament"), false) << "too few tokens";
    // The fee is 10 tokens: 12 allow one enrolment and leave 2.
    for (int i = 0; i < 12; ++i) Credit(p, 1, "Add Zelnar", "ZLR");
    EXPECT_EQ(c.Succeeds(p, "enrollTournament"), true);
    EXPECT_EQ(c.Balance(p, "ZLR"), 2);
    EXPECT_EQ(c.Call(p, "isEnrolledInTournament")["success"], true);
    EXPECT_EQ(c.Succeeds(p, "enrollTournament"), false);
    EXPECT_EQ(c.Balance(p, "ZLR"), 2) << "a second enrolment takes no second fee";

    // Enrolment lasts to the end of Sunday and lapses at Monday 00:00 UTC, whatever day of the
    // week it was bought.
    srv.clock().Set(At("2025-03-09T23:59:59Z"));
    EXPECT_EQ(c.Call(p, "isEnrolledInTournament")["success"], true);
    srv.clock().Set(At("2025-03-10T00:00:00Z"));
    EXPECT_EQ(c.Call(p, "isEnrolledInTournament")["success"], false);
    ExpectLedgerMatches(p);
}

// 32 enrolment calls of one player at once, each on its own connection, with the tokens for
// two fees: one call enrols and takes one fee, the rest are told so; with one shared key the
// others replay the first answer.
TEST_F(EconomyTest, ConcurrentEnrolmentsTakeOneFee) {
    struct Case {
        const char* name;
        bool shared_key;
    };
    const Case cases[] = {{"no key", false}, {"one key", true}};
    // A fresh player for each case, so the first case's enrolment cannot decide the second.
    int device = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Player p = c.Login("racer-" + std::to_string(device++));
        // With 25 tokens a second fee of 10 could be paid, so a double charge would not be hidden
        // by an empty balance. One fee leaves 15.
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(Credit(p, 1, "Add Zelnar", "ZLR"));
        constexpr int kCalls = 32;
        // Sized beforehand, so each thread writes to its own element and needs no lock.
        std::vector<Reply> replies(kCalls);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCalls; ++i)
            callers.emplace_back([&, i] {
                Client own(srv.port());
                // The key contains the player's id, so callers within one case share it and the
                // two cases cannot collide.
                Headers key;
                if (k.shared_key) key.emplace("Idempotency-Key", "enrol-" + p.id);
                replies[i] = own.Send("POST", "/v1/functions/enrollTournament", R"({"args": null})",
                                      p.ticket, "application/json", key);
            });
        // The threads hold references to this round's locals, so they must finish before the
        // replies are read and the round ends.
        for (auto& t : callers) t.join();
        int enrolled = 0, replayed = 0;
        for (const Reply& r : replies) {
            // With no key, one call gets 200 and the other 31 get 409. With one key all 32 get
            // 200, and 31 of them carry the replay header.
            if (r.status == 200) {
                (r.Header("Idempotent-Replayed") == "true" ? replayed : enrolled)++;
            } else {
                EXPECT_EQ(r.status, 409) << r.body;
                EXPECT_EQ(r.json.value("message", ""),
                          "Already enrolled in this week's tournament.");
            }
        }
        EXPECT_EQ(enrolled, 1);
        EXPECT_EQ(replayed, k.shared_key ? kCalls - 1 : 0);
        EXPECT_EQ(c.Balance(p, "ZLR"), 15);
        EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'tournament fee' AND "
                             "player_id = '" +
                             p.id + "'"),
                  1);
        // One enrolment row to go with the one fee row: neither may exist twice, whichever call
        // won.
        EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM enrolments WHERE player_id = '" + p.id + "'"),
                  1);
        ExpectLedgerMatches(p);
    }
}

// Each tournament pays its own figure here, so a balance tells which prizes it holds.
class PrizeTest : public EconomyTest {
protected:
    // The settlement's own rules, on reported scores; a prize for verified runs only is in
    // runs_test.cpp.
    static void Prizes(Settings& s) {
        // Repeated here because Instance() and Restart() take Prizes() directly and do not pass
        // through the EconomyTest constructor.
        Patient(s);
        s.prizes_need_verified_runs = false;
        // In the order daily, weekly, monthly. A balance of 11100, for instance, can be read as
        // one prize of each kind.
        s.economy.tournament_prize = {100, 1000, 10000};
        s.admin_key_sha256 = kAdminKeySha256;
    }
    // The key travels where a player's ticket would, as the bearer credential.
    Reply AdminRead(const std::string& key, const std::string& query = "") {
        return c.Send("GET", "/v1/admin/tournaments" + query, "", key);
    }
    PrizeTest() : EconomyTest(Prizes) {}
    // The qualified name reaches the shared helper; without it this member would hide that
    // function and fail to match the call.
    void Enrol(const Player& p) { hrtest::Enrol(srv.client(), p); }
    void Score(const Player& p, int score) {
        ASSERT_TRUE(srv.client().Succeeds(p, "UpdateHighScore", {{"amount", score}}));
    }
    // Not a passive read: it is a call to the server, and so it settles periods that have ended
    // before it answers.
    std::int64_t Sats(const Player& p) { return srv.client().Balance(p, "BTC"); }
    std::int64_t PrizesPaid(const std::string& kind) {
        return srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = '" + kind +
                          " tournament prize'");
    }
    // Counts settled periods, including those without a winner, so it can be higher than
    // PrizesPaid() for the same kind.
    std::int64_t Settled(const std::string& kind) {
        return srv.Scalar("SELECT COUNT(*) FROM tournament_settlements WHERE kind = '" + kind +
                          "'");
    }
    // A server on the same database and clock, with the same economy.
    std::unique_ptr<Server> Instance() {
        // Built from scratch, so it must get the same prizes as the fixture's server; two
        // instances with different figures would make a balance depend on which one settled first.
        Settings other;
        other.listen = "";
        UseStore(other, srv.db_path());
        // The clock stays owned by srv, so the deleter does nothing. An instance must not outlive
        // the fixture.
        other.clock = std::shared_ptr<hoserush::server::Clock>(&srv.clock(), [](auto*) {});
        other.log = [](const std::string&) {};
        Prizes(other);
        return std::make_unique<Server>(std::move(other));
    }
};

TEST_F(PrizeTest, EachTournamentPaysItsTopEnrolledPlayerWhenItsPeriodEnds) {
    // Friday 28 March 2025: the week of the 24th, then a week that runs into April.
    srv.clock().Set(At("2025-03-28T10:00:00Z"));
    Player early = c.Login("early"), late = c.Login("late"), outsider = c.Login("outsider");
    Enrol(early);
    Enrol(late);
    // The highest score of the day, from a player who never enrols, so it would win if enrolment
    // were not checked.
    Score(outsider, 9000);
    Score(early, 800);
    Score(late, 800);  // a tie: the earlier one ranks first

    // One second before midnight, an explicit settlement must still find nothing to pay.
    srv.clock().Set(At("2025-03-28T23:59:59Z"));
    srv.server().SettleTournaments();
    EXPECT_EQ(Sats(early), 0) << "the day has not ended";

    srv.clock().Set(At("2025-03-29T10:00:00Z"));
    // Any call after a period's end settles it first.
    EXPECT_EQ(Sats(early), 100) << "Friday's daily";
    EXPECT_EQ(Sats(late), 0);
    EXPECT_EQ(Sats(outsider), 0) << "only enrolled players win";
    // Beats the shared 800, which gives late both Saturday's daily and the lead for the week.
    Score(late, 900);

    srv.clock().Set(At("2025-03-31T10:00:00Z"));  // Monday
    EXPECT_EQ(Sats(early), 100);
    EXPECT_EQ(Sats(late), 100 + 1000) << "Saturday's daily and the week's";
    Enrol(late);         // for the new week; early stays out of it
    Score(early, 5000);  // still counts for March, which early entered last week
    // Far below early's 5000, yet it wins Monday's daily and later the week, because early is not
    // enrolled for this week.
    Score(late, 150);

    srv.clock().Set(At("2025-04-01T10:00:00Z"));
    EXPECT_EQ(Sats(early), 100 + 10000) << "March's monthly";
    EXPECT_EQ(Sats(late), 1100 + 100) << "Monday's daily: early was not in this week's";
    // The exact end of the week. The days from Tuesday on had no scores, so 1000 for the week is
    // the only addition.
    srv.clock().Set(At("2025-04-07T00:00:00Z"));
    EXPECT_EQ(Sats(late), 1200 + 1000) << "the week of the 31st";

    srv.server().SettleTournaments();
    // 40 days on, further periods have ended, but none has a score from an enrolled player, so the
    // totals below stay as they were.
    srv.clock().Advance(40 * 24h);
    srv.server().SettleTournaments();
    // Friday's went to early, Saturday's and Monday's to late.
    EXPECT_EQ(PrizesPaid("daily"), 3);
    EXPECT_EQ(PrizesPaid("weekly"), 2);
    EXPECT_EQ(PrizesPaid("monthly"), 1);
    EXPECT_EQ(Sats(outsider), 0);
    ExpectLedgerMatches(early);
    ExpectLedgerMatches(late);
}

TEST_F(PrizeTest, SeveralInstancesAndARestartPayEachTournamentOnce) {
    Player winner = c.Login("winner");
    Enrol(winner);  // Wednesday 5 March, the week of the 3rd
    Score(winner, 50);
    srv.clock().Set(At("2025-04-01T08:00:00Z"));  // the day, the week and March are over
    {
        // A second instance on the same database, settling at the same time as the first.
        auto second = Instance();
        std::thread a([&] { srv.server().SettleTournaments(); });
        std::thread b([&] { second->SettleTournaments(); });
        // Both threads are joined before the block ends, since the second server is destroyed
        // there.
        a.join();
        b.join();
    }
    Instance()->SettleTournaments();  // as after a restart
    EXPECT_EQ(PrizesPaid("daily"), 1);
    EXPECT_EQ(PrizesPaid("weekly"), 1);
    EXPECT_EQ(PrizesPaid("monthly"), 1);
    // One prize of each kind. Had both instances settled the same period, one of the figures would
    // be in the sum twice.
    EXPECT_EQ(Sats(winner), 100 + 1000 + 10000);
    // Every period the week's enrolment entered is settled, once: its seven days, itself, March.
    EXPECT_EQ(Settled("daily"), 7);
    EXPECT_EQ(Settled("weekly"), 1);
    EXPECT_EQ(Settled("monthly"), 1);
}

TEST_F(PrizeTest, TheAdminReadShowsWhoWonWhatAndWhen) {
    srv.clock().Set(At("2025-03-28T10:00:00Z"));  // Friday
    Player early = c.Login("early"), late = c.Login("late");
    ASSERT_EQ(
        c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Hosemaster"})", early.ticket)
            .status,
        200);
    Enrol(early);
    Enrol(late);
    Score(early, 800);
    Score(late, 800);  // the same score later: early keeps the lead
    srv.clock().Set(At("2025-03-29T10:00:00Z"));

    // A missing key, a key that is not the configured one and plain nonsense get the same 401.
    for (const char* key : {"", "operator-key-for-test", "not a key"})
        EXPECT_EQ(AdminRead(key).status, 401) << key;
    EXPECT_EQ(AdminRead(early.ticket).status, 401) << "a player's ticket is no admin key";

    Reply read = AdminRead(kAdminKey);
    ASSERT_EQ(read.status, 200) << read.body;
    // The days of the week of the 24th up to Friday, each settled on the first call of Saturday.
    const Json& rows = read.json["tournaments"];
    // Monday the 24th to Friday the 28th, newest first. The week and the month have not ended, so
    // neither is listed yet.
    ASSERT_EQ(rows.size(), 5u) << read.body;
    // The settled time is when the first call of Saturday came in, 10:00, not the midnight at
    // which the period ended.
    EXPECT_EQ(rows[0], (Json{{"kind", "daily"},
                             {"period_start", "2025-03-28T00:00:00Z"},
                             {"period_end", "2025-03-29T00:00:00Z"},
                             {"winner", early.id},
                             {"display_name", "Hosemaster"},
                             {"prize", 100},
                             {"settled", "2025-03-29T10:00:00Z"}}));
    EXPECT_EQ(rows[1]["period_start"], "2025-03-27T00:00:00Z");
    // A day without a winner still has its row, with a null winner and a prize of 0, which records
    // that it is closed.
    EXPECT_EQ(rows[1]["winner"], nullptr) << "no enrolled player scored on Thursday";
    EXPECT_EQ(rows[1]["prize"], 0);

    // Paging back from a period start.
    Reply page = AdminRead(kAdminKey, "?count=2&before=" + std::to_string(1743033600));
    // 1743033600 is 2025-03-27T00:00:00Z. The bound is exclusive, so the page starts with the
    // 26th, and count=2 cuts the remaining three days to two.
    ASSERT_EQ(page.status, 200) << page.body;
    ASSERT_EQ(page.json["tournaments"].size(), 2u);
    EXPECT_EQ(page.json["tournaments"][0]["period_start"], "2025-03-26T00:00:00Z");
    EXPECT_EQ(AdminRead(kAdminKey, "?count=0").status, 400);
}

TEST_F(EconomyTest, TheAdminReadIsOffWithoutAKey) {
    // This fixture configures no admin key. The route then answers 404, as if it did not exist,
    // where a configured server would say 401.
    EXPECT_EQ(c.Send("GET", "/v1/admin/tournaments", "", "anything").status, 404);
}

TEST_F(EconomyTest, AWeekWithoutScoresPaysNobody) {
    Player p = c.Login("device-1");
    // Exactly the fee, so the enrolment succeeds and leaves nothing.
    for (int i = 0; i < 10; ++i) Credit(p, 1, "Add Zelnar", "ZLR");
    c.Succeeds(p, "enrollTournament");
    srv.clock().Set(At("2025-03-17T00:00:00Z"));
    EXPECT_EQ(c.Balance(p, "BTC"), 0);
    // Two weeks have ended by the 17th, but only the one with an enrolment gets a row; the
    // following week had no entrants.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM tournament_settlements WHERE kind = 'weekly' AND "
                         "winner IS NULL"),
              1);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason LIKE '%prize'"), 0);
}

TEST_F(PrizeTest, APrizeOfNoneIsNeverPaidBackwardsWhenOneIsSetLater) {
    // The daily prize is overridden after Prizes() has set it. The restart replaces the client,
    // hence srv.client() from here on.
    srv.Restart([](Settings& s) {
        Prizes(s);
        s.economy.tournament_prize.daily = 0;
    });
    Player p = srv.client().Login("device-1");
    Enrol(p);
    Score(p, 10);
    srv.clock().Set(At("2025-03-06T10:00:00Z"));
    EXPECT_EQ(Sats(p), 0) << "no daily prize";
    EXPECT_EQ(Settled("daily"), 3) << "the 3rd to the 5th, settled without one";

    // The daily prize is back at 100. Wednesday the 5th was already settled with nothing, and that
    // row is what keeps it from being paid now.
    srv.Restart(Prizes);
    srv.clock().Set(At("2025-03-10T10:00:00Z"));
    EXPECT_EQ(Sats(p), 1000) << "the week's prize, and none for the 5th";
    EXPECT_EQ(PrizesPaid("daily"), 0);
}

TEST_F(PrizeTest, ADatabaseFromBeforeDailyAndMonthlyPrizesNeverPaysThemBackwards) {
    if (OnPostgres()) GTEST_SKIP() << "older servers left only SQLite files";
    srv.clock().Set(At("2025-02-26T10:00:00Z"));  // Wednesday of the week of 24 February
    Player p = c.Login("veteran");
    Enrol(p);
    Score(p, 800);
    // As a server that paid weekly prizes only left it: that week settled under its start, and
    // no record of numbered migrations yet.
    srv.Shutdown();
    // Seconds since the epoch, the form in which the old table stored the start of a week as its
    // key.
    const auto week = std::chrono::duration_cast<std::chrono::seconds>(
                          At("2025-02-24T00:00:00Z").time_since_epoch())
                          .count();
    // The server is shut down first, so nothing else has the file open. The rebuilt table has no
    // column for the kind of tournament, and its single row says that this week is over and paid
    // nothing.
    DbExec(srv.db_path(),
           "DROP TABLE schema_migrations;"
           "DROP TABLE tournament_settlements;"
           "CREATE TABLE tournament_settlements(period INTEGER PRIMARY KEY, winner TEXT, "
           "prize INTEGER NOT NULL, at_ms INTEGER NOT NULL);"
           "INSERT INTO tournament_settlements VALUES(" +
               std::to_string(week) + ", NULL, 0, 0);");

    // Set before the restart, so the upgraded server starts with that week and February already in
    // the past.
    srv.clock().Set(At("2025-03-11T10:00:00Z"));
    srv.Restart(Prizes);
    EXPECT_EQ(Sats(p), 0) << "not the 26th, not February, not that week again";
    EXPECT_EQ(Settled("weekly"), 1);
    // The seven days from 24 February to 2 March, closed together with the week that entered them.
    EXPECT_EQ(Settled("daily"), 7);
    EXPECT_EQ(Settled("monthly"), 2) << "February and March, which that week touched";
    // The rows exist to block payment: each has a prize of 0, including the one for March, which
    // has not ended yet.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM tournament_settlements WHERE prize > 0"), 0);

    Enrol(p);  // the week of the 10th, after the upgrade: its tournaments pay
    Score(p, 300);
    // Tuesday the 11th is over, and its daily prize of 100 shows that the blocked periods do not
    // hold back new enrolments.
    srv.clock().Set(At("2025-03-12T10:00:00Z"));
    EXPECT_EQ(Sats(p), 100);
}

TEST_F(EconomyTest, AddZelnarIsRefusedWithoutARule) {
    Player p = c.Login("device-1");
    // The default settings have no rule for the type "tournament", so the call is refused whatever
    // its other arguments say.
    EXPECT_FALSE(c.Succeeds(p, "addZelnar",
                            {{"score", 5},
                             {"type", "tournament"},
                             {"timestamp", 1741168800},
                             {"isTournamentFee", false}}));
    EXPECT_EQ(c.Balance(p, "ZLR"), 0);
}

class AddZelnarRuleTest : public EconomyTest {
protected:
    AddZelnarRuleTest()
        : EconomyTest([](Settings& s) {
              s.economy.add_zelnar_rules["daily bonus"] = {"ZLR", 5, 5, 0};
          }) {}
};

// The rule lets 5 through at once but not 6, and once 5 have been credited not even 1 more is
// accepted that day.
TEST_F(AddZelnarRuleTest, AddZelnarCreditsUnderItsRule) {
    Player p = c.Login("device-1");
    EXPECT_EQ(c.Succeeds(p, "addZelnar", {{"score", 6}, {"type", "daily bonus"}}), false);
    EXPECT_EQ(c.Succeeds(p, "addZelnar", {{"score", 5}, {"type", "daily bonus"}}), true);
    EXPECT_EQ(c.Succeeds(p, "addZelnar", {{"score", 1}, {"type", "daily bonus"}}), false);
    EXPECT_EQ(c.Balance(p, "ZLR"), 5);
}

TEST_F(EconomyTest, FollowIsRecordedOncePerName) {
    Player p = c.Login("device-1");
    EXPECT_EQ(c.Succeeds(p, "follow", {{"name", "twitter"}}), true);
    // A game whose flag was lost follows again; it has paid its reward, and the follow stands.
    EXPECT_EQ(c.Call(p, "follow", {{"name", "twitter"}}),
              Json({{"type", "follow"}, {"success", true}, {"data", "Already followed."}}));
    EXPECT_EQ(c.Succeeds(p, "follow", {{"name", "youtube"}}), true);
    // Three calls, two names: the repeated follow was answered with success but added no row.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM follows"), 2);
}

TEST_F(EconomyTest, ReferralCodesAreCheckedAndPayOnce) {
    Player referrer = c.Login("referrer");
    Player plain = c.Login("plain-referrer");
    c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Captain"})", referrer.ticket);
    Player p = c.Login("newcomer");

    // A player's own id and an id that belongs to nobody are both refused. A refusal is an object
    // with errorDetails, whereas a grant is an array of items, so the checks look at the shape of
    // the answer.
    EXPECT_TRUE(c.Call(p, "RedeemReferral", {{"referralCode", p.id}})["errorDetails"].is_string());
    EXPECT_TRUE(c.Call(p, "RedeemReferral", {{"referralCode", "0000000000000000"}})["errorDetails"]
                    .is_string());
    Json granted = c.Call(p, "RedeemReferral", {{"referralCode", referrer.id}}, true);
    ASSERT_TRUE(granted.is_array()) << granted;
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0]["item_id"], "referralBadge");
    EXPECT_EQ(granted[0]["annotation"], "Captain");
    EXPECT_EQ(c.Balance(p, "BTC"), 50);
    // A different referrer's code, so the refusal comes from the newcomer having redeemed one
    // already and not from the code being used twice.
    Json again = c.Call(p, "RedeemReferral", {{"referralCode", plain.id}});
    EXPECT_TRUE(again["errorDetails"].is_string()) << again;
    EXPECT_EQ(c.Balance(p, "BTC"), 50);
    // The reward goes to the newcomer alone; the referrer gets no sats.
    EXPECT_EQ(c.Balance(referrer, "BTC"), 0);

    Player other = c.Login("second-newcomer");
    Json by_id = c.Call(other, "RedeemReferral", {{"referralCode", plain.id}});
    EXPECT_EQ(by_id[0]["annotation"], plain.id) << "without a display name the id is shown";
    ExpectLedgerMatches(p);
}

TEST_F(EconomyTest, GetUserDataLinksTheAccountThroughThePkceExchange) {
    Player p = c.Login("device-1");
    Json linked = srv.LinkZebedee(p, "blaze");
    EXPECT_EQ(linked, Json({{"type", "getUserData"},
                            {"success", true},
                            {"data", {{"email", "blaze@example.test"}, {"gamertag", "blaze"}}}}));
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM linked_accounts WHERE gamertag = 'blaze'"), 1);
}

TEST_F(EconomyTest, GetUserDataRefusesBadExchanges) {
    Player p = c.Login("device-1");
    // Plays the browser's part: it posts the consent form and takes the one-time code out of the
    // redirect address. The code is tied to the challenge it was asked for with.
    auto code_for = [&](const std::string& challenge) {
        Reply r = c.Send(
            "POST", "/dev/zbd/v0/oauth2/authorize",
            "client_id=hoserush-dev&redirect_uri=hoserush%3A%2F%2Fzbd%2Fcallback&response_type=code"
            "&code_challenge=" +
                challenge + "&code_challenge_method=S256&state=s&gamertag=g&email=g%40x.y",
            "", "application/x-www-form-urlencoded");
        EXPECT_EQ(r.status, 302) << r.body;
        return QueryValue(r.Header("Location"), "code");
    };
    // The defaults are the client and redirect address that the code was issued for, so a call
    // that changes one of them tests that one alone.
    auto exchange = [&](const std::string& code, const std::string& verifier,
                        const std::string& client = "hoserush-dev",
                        const std::string& uri = "hoserush://zbd/callback") {
        return c.Succeeds(p, "getUserData",
                          {{"client_id", client},
                           {"code_verifier", verifier},
                           {"grant_type", "authorization_code"},
                           {"redirect_uri", uri},
                           {"code", code}});
    };
    auto [verifier, challenge] = PkcePair();
    auto [other_verifier, other_challenge] = PkcePair();
    (void)other_challenge;
    // Each refusal is tried with a new code, so that it cannot be explained by an earlier attempt
    // having used the code up.
    EXPECT_EQ(exchange(code_for(challenge), other_verifier), false) << "wrong verifier";
    EXPECT_EQ(exchange(code_for(challenge), verifier, "another-game"), false);
    EXPECT_EQ(exchange(code_for(challenge), verifier, "hoserush-dev", "hoserush://elsewhere"),
              false);
    EXPECT_EQ(exchange("", verifier), false);
    EXPECT_EQ(c.Succeeds(p, "getUserData", {{"code", "x"}}), false) << "no grant type";

    std::string code = code_for(challenge);
    EXPECT_EQ(exchange(code, verifier), true);
    EXPECT_EQ(exchange(code, verifier), false) << "a code is good once";

    std::string slow = code_for(challenge);
    // Just over two minutes. The verifier and the other fields are right, so age is the one thing
    // left to refuse.
    srv.clock().Advance(121s);
    EXPECT_EQ(exchange(slow, verifier), false) << "codes are short-lived";
}

TEST_F(EconomyTest, UserWithdrawMovesBalanceIntoTheWallet) {
    Player p = c.Login("device-1");
    GiveSats(p, 1);
    for (int i = 0; i < 5; ++i) Credit(p, 1, "Add Zelnar", "ZLR");
    std::string token = srv.ConnectWallet("player@example.test");
    ASSERT_FALSE(token.empty());
    // The amount is sent as text here, unlike the integer that `withdraw` takes, so its parsing is
    // part of what is tested.
    auto withdraw = [&](const std::string& tok, const std::string& amount,
                        const std::string& symbol) {
        return c.Call(p, "UserWithdraw", {{"token", tok}, {"amount", amount}, {"symbol", symbol}});
    };
    Json ok = withdraw(token, "25", "BTC");
    EXPECT_EQ(ok["type"], "UserWithdraw");
    EXPECT_EQ(ok["success"], true) << ok;
    // A decimal form is accepted as long as its value is whole: "5.00" takes all five tokens,
    // whereas "1.5" sats is refused below.
    EXPECT_EQ(withdraw(token, "5.00", "ZLR")["success"], true);
    // 25 of the 100 sats have left, so "76" is one more than the balance. The others fail as text,
    // as a zero, fractional or negative amount, or on the currency.
    for (auto [amount, symbol] : std::vector<std::pair<std::string, std::string>>{{"abc", "BTC"},
                                                                                  {"0", "BTC"},
                                                                                  {"1.5", "BTC"},
                                                                                  {"-3", "BTC"},
                                                                                  {"76", "BTC"},
                                                                                  {"1", "SAT"},
                                                                                  {"", "BTC"}})
        EXPECT_EQ(withdraw(token, amount, symbol)["success"], false) << amount << " " << symbol;
    EXPECT_EQ(withdraw("forged-token", "1", "BTC")["success"], false);
    EXPECT_EQ(withdraw("", "1", "BTC")["success"], false);
    // Still 100 - 25: none of the refused requests took anything.
    EXPECT_EQ(c.Balance(p, "BTC"), 75);
    EXPECT_EQ(c.Balance(p, "ZLR"), 0);
    // The deposit is made during settlement; without it the wallet would not hold the 25 sats yet.
    ASSERT_TRUE(srv.SettlePayouts());
    // The wallet holds what left the game.
    HttpTestClient wallet("127.0.0.1", srv.port());
    // The wallet wants two credentials: the API key of the game's server and the token of the user
    // whose balance is read.
    Headers auth{{"X-Api-Key", srv.server().EffectiveSettings().wallet_api_key},
                 {"Authorization", "Bearer " + token}};
    auto balance = wallet.Get("/dev/wallet/api/v1/balance?symbol=BTC", auth);
    ASSERT_TRUE(balance);
    EXPECT_EQ(Json::parse(balance->body)["data"]["balance"], 25);
    ExpectLedgerMatches(p);
}

// The sats of a daily winner (17000), to see how much of them a day lets out.
class WalletRoadTest : public EconomyTest {
protected:
    // A label that exists for these tests, so that one ordinary credit can bring in the whole sum.
    static void Prize(Settings& s) { s.economy.balance_rules["Prize"] = {"BTC", 17000, 0, 0}; }
    // Prize() runs before the tweak, so fixtures built on this one can still change the rule.
    explicit WalletRoadTest(std::function<void(Settings&)> tweak = {})
        : EconomyTest([tweak](Settings& s) {
              Prize(s);
              if (tweak) tweak(s);
          }) {}
    Player Winner(const std::string& device) {
        Player p = c.Login(device);
        // EXPECT, because a function returning a Player cannot use the fatal form; a failed credit
        // shows again in the balances.
        EXPECT_TRUE(Credit(p, 17000, "Prize", "BTC"));
        return p;
    }
    Json Web(const Player& p, const std::string& token, const std::string& amount,
             const std::string& symbol = "BTC") {
        return c.Call(p, "UserWithdraw",
                      {{"token", token}, {"amount", amount}, {"symbol", symbol}});
    }
};

TEST_F(WalletRoadTest, SatsLeavingByEitherRoadCountAgainstTheSameDailyAllowance) {
    Player p = Winner("winner");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Credit(p, 1, "Add Zelnar", "ZLR"));
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    const std::string token = srv.ConnectWallet("winner@example.test");
    const std::string used_up =
        "All of today's 200 sats have been withdrawn. Your next withdrawal is possible in "
        "14:00:00.";
    // The amount is text because the web road sends it that way; the ZEBEDEE road converts it to
    // an integer below.
    struct Step {
        const char* road;  // "web" or "zebedee"
        const char* amount;
        const char* symbol;
        bool success;
        std::string data;
    };
    // One allowance of 200 for both roads: the web's 150 leaves 50, so 100 by ZEBEDEE is refused
    // and 50 is paid. After that the web cannot take even 1, and a request of 0 gets the
    // successful answer.
    const Step steps[] = {
        {"web", "17000", "BTC", false, "Only 200 of today's 200 sats are left to withdraw."},
        {"web", "150", "BTC", true, "Sending 150 sats to your wallet."},
        {"zebedee", "100", "BTC", false, "Only 50 of today's 200 sats are left to withdraw."},
        {"zebedee", "50", "BTC", true, "Withdrawal of 50 sats is on its way to firefan."},
        {"web", "1", "BTC", false, used_up},
        {"zebedee", "0", "BTC", true, used_up},
        {"web", "5", "ZLR", true, "Sending 5 ZLR to your wallet."},  // tokens have no allowance
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.road) + " " + s.amount + " " + s.symbol);
        Json r = std::string(s.road) == "web"
                     ? Web(p, token, s.amount, s.symbol)
                     : c.Call(p, "withdraw", {{"amount", std::stoi(s.amount)}});
        EXPECT_EQ(r["success"], s.success) << r;
        EXPECT_EQ(r["data"], s.data);
    }
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "200");
    EXPECT_EQ(c.Balance(p, "BTC"), 17000 - 200);
    EXPECT_EQ(c.Balance(p, "ZLR"), 0);
    ASSERT_TRUE(srv.SettlePayouts());
    // Restricted to BTC because the five tokens went out as a payout too and would otherwise be in
    // the sum.
    EXPECT_EQ(srv.Scalar("SELECT SUM(amount) FROM payouts WHERE status = 'paid' AND currency = "
                         "'BTC'"),
              200);

    srv.clock().Set(At("2025-03-06T00:00:00Z"));
    // One over the limit, with plenty of balance left, so the allowance is what refuses it; the
    // exact 200 then goes through.
    EXPECT_EQ(Web(p, token, "201")["success"], false);
    EXPECT_EQ(Web(p, token, "200")["success"], true) << "a new day, a new allowance";
    ExpectLedgerMatches(p);
}

TEST_F(WalletRoadTest, AWalletAccountHasOneAllowanceForAllItsPlayers) {
    Player a = Winner("a"), b = Winner("b");
    // Connecting twice with one address gives two tokens for the same wallet account, one for each
    // player.
    const std::string token_a = srv.ConnectWallet("shared@example.test");
    const std::string token_b = srv.ConnectWallet("shared@example.test");
    EXPECT_EQ(Web(a, token_a, "150")["success"], true);
    EXPECT_EQ(Web(b, token_b, "100")["data"], "Only 50 of today's 200 sats are left to withdraw.");
    EXPECT_EQ(Web(b, token_b, "50")["success"], true);
    // The wallet account has reached 200, but b has sent 50 of it, and the count each player sees
    // is personal.
    EXPECT_EQ(c.Call(b, "getsatRedeemed")["data"], "50") << "the player's own count";
    // The player's ZEBEDEE account counts apart from the wallet account.
    ASSERT_EQ(srv.LinkZebedee(b, "firefan")["success"], true);
    // b has 200 - 50 = 150 left, and this takes exactly that. The full wallet account does not
    // stand in the way, because the sats go elsewhere.
    EXPECT_EQ(c.Call(b, "withdraw", {{"amount", 150}})["success"], true);
}

class OwnWalletAllowanceTest : public WalletRoadTest {
protected:
    // The ZEBEDEE road keeps its 200; just the wallet road is raised to 1000.
    OwnWalletAllowanceTest()
        : WalletRoadTest([](Settings& s) { s.economy.wallet_withdraw_daily_allowance = 1000; }) {}
};

TEST_F(OwnWalletAllowanceTest, ASettingGivesTheWalletRoadItsOwnAllowance) {
    Player p = Winner("winner");
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    const std::string token = srv.ConnectWallet("winner@example.test");
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 200}})["success"], true);
    // The 200 sent by the other road count here too: 1000 - 200 = 800. The roads differ in their
    // limit, not in what they count.
    EXPECT_EQ(Web(p, token, "900")["data"], "Only 800 of today's 1000 sats are left to withdraw.");
    EXPECT_EQ(Web(p, token, "800")["success"], true);
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "1000") << "both roads in one figure";
    EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 0}})["type"], "withdraw")
        << "the game's road sees its allowance used up";
}

// A wallet service whose every token is an account of its own ("token-<account>"), and which
// books each deposit, or refuses them all.
class ScriptedWallet : public hoserush::server::WalletProvider {
public:
    explicit ScriptedWallet(bool refuse = false) : refuse_(refuse) {}
    // "token-abc" is a valid token of the account "abc"; a token without that prefix is reported
    // as not valid.
    Account CheckToken(const std::string& token) override {
        return {token.rfind("token-", 0) == 0, token.substr(6), ""};
    }
    // The answer depends on the reference alone, so making a deposit and looking it up later agree
    // without any stored state.
    Deposit MakeDeposit(const std::string&, const std::string&, std::int64_t,
                        const std::string& reference) override {
        return FindDeposit(reference);
    }
    Deposit FindDeposit(const std::string& reference) override {
        // Refusal is fixed when the provider is built, so a refused deposit is still refused on
        // every later attempt.
        if (refuse_) return {hoserush::server::TransferAnswer::Refused, "", "the wallet said no"};
        return {hoserush::server::TransferAnswer::Done, "w-" + reference, ""};
    }

private:
    bool refuse_;
};

class WalletRoadInstancesTest : public WalletRoadTest {
protected:
    // Each server gets an object of its own. They agree on accounts because the account is read
    // from the token.
    static void Wallet(Settings& s) { s.wallet_provider = std::make_shared<ScriptedWallet>(); }
    WalletRoadInstancesTest() : WalletRoadTest(Wallet) {}
    // Another instance on the same database and clock, serving over HTTP.
    std::unique_ptr<Server> Instance() {
        Settings other;
        UseStore(other, srv.db_path());
        other.clock = std::shared_ptr<hoserush::server::Clock>(&srv.clock(), [](auto*) {});
        other.log = [](const std::string&) {};
        // The same three settings that the fixture gives the first server: without them the two
        // instances would differ in rules, limits or wallet.
        Patient(other);
        Prize(other);
        Wallet(other);
        auto server = std::make_unique<Server>(std::move(other));
        server->Start();
        return server;
    }
};

TEST_F(WalletRoadInstancesTest, TwoWebWithdrawalsAtOnceOnTwoInstancesTakeOneAllowance) {
    auto second = Instance();
    constexpr int kPlayers = 6;
    std::vector<Player> players;
    // Each has 17000 sats, so a second withdrawal of 150 could be paid from the balance and the
    // allowance is what must stop it.
    for (int i = 0; i < kPlayers; ++i) players.push_back(Winner("racer-" + std::to_string(i)));
    // Each player's two withdrawals of 150 go out together, one to each instance.
    std::vector<Reply> replies(2 * kPlayers);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2 * kPlayers; ++i)
        callers.emplace_back([&, i] {
            // Callers 2n and 2n + 1 belong to player n, the even one going to the first instance
            // and the odd one to the second. Caller 5, for example, is player 2 on the second
            // instance.
            const Player& p = players[i / 2];
            Client own(i % 2 ? second->Port() : srv.port());
            Json args = {{"token", "token-" + p.id}, {"amount", "150"}, {"symbol", "BTC"}};
            replies[i] = own.Send("POST", "/v1/functions/UserWithdraw", Json{{"args", args}}.dump(),
                                  p.ticket);
        });
    // The callers write into `replies` and use `second`, so they must be finished before either is
    // read or destroyed.
    for (auto& t : callers) t.join();
    for (int i = 0; i < kPlayers; ++i) {
        SCOPED_TRACE(players[i].id);
        int sent = 0;
        for (const Reply& r : {replies[2 * i], replies[2 * i + 1]}) {
            ASSERT_EQ(r.status, 200) << r.body;
            const Json& result = r.json["result"];
            // Which of the two wins is left open. The loser has to see the winner's 150 already
            // counted, which its text shows: 50 left and not 200.
            if (result["success"] == true)
                ++sent;
            else
                EXPECT_EQ(result["data"], "Only 50 of today's 200 sats are left to withdraw.");
        }
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(c.Call(players[i], "getsatRedeemed")["data"], "150");
        EXPECT_EQ(c.Balance(players[i], "BTC"), 17000 - 150);
        ExpectLedgerMatches(players[i]);
    }
    // One payout for each player: the refused request left none behind in the queue.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM payouts"), kPlayers);
}

class RefusingWalletTest : public WalletRoadTest {
protected:
    // Same fixture with a wallet that recognises tokens but turns down each deposit.
    RefusingWalletTest()
        : WalletRoadTest(
              [](Settings& s) { s.wallet_provider = std::make_shared<ScriptedWallet>(true); }) {}
};

TEST_F(RefusingWalletTest, ARefusedDepositGivesTheSatsAndTheAllowanceBack) {
    Player p = Winner("winner");
    const std::string token = "token-" + p.id;
    ASSERT_EQ(Web(p, token, "200")["success"], true) << "queued; the wallet answers later";
    // The refusal arrives here. It has to undo three things: the balance, the player's count for
    // the day and the wallet account's count.
    ASSERT_TRUE(srv.SettlePayouts());
    EXPECT_EQ(PayoutsOf(srv, p)[0]["status"], "failed");
    EXPECT_EQ(c.Balance(p, "BTC"), 17000);
    EXPECT_EQ(c.Call(p, "getsatRedeemed")["data"], "0");
    // Kept apart from the player's own count, so a refund that forgot this table would leave the
    // account blocked for the rest of the day.
    EXPECT_EQ(srv.Scalar("SELECT SUM(amount) FROM payout_account_days"), 0)
        << "the wallet account's day too";
    EXPECT_EQ(Web(p, token, "200")["success"], true) << "the whole allowance is there again";
    ASSERT_TRUE(srv.SettlePayouts());  // its refund too, before the ledger is read
    ExpectLedgerMatches(p);
}

}  // namespace
}  // namespace hrtest
