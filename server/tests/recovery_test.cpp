// A player found again by the linked ZEBEDEE account: a new device's guest, whose fresh login
// linked an account that an older player holds, takes that player over; what it may not take,
// and why; a take-over sent again; take-overs counted as logins.
#include <gtest/gtest.h>

#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// The calls of the game's take-over on one server.
class Accounts {
public:
    explicit Accounts(TestServer& server) : srv(server), c(server.client()) {}
    TestServer& srv;
    Client& c;

    Reply Look(const Player& p) { return c.Send("GET", "/v1/account/recovery", "", p.ticket); }
    Reply Take(const Player& p, const std::string& older, const std::string& key = "") {
        Headers extra;
        if (!key.empty()) extra.emplace("Idempotency-Key", key);
        return c.Send("POST", "/v1/account/recovery", Json{{"player_id", older}}.dump(), p.ticket,
                      "application/json", extra);
    }
    // Who the device logs in as now.
    std::string LoginOf(const std::string& device) { return c.Login(device).id; }
    // A player with a name, sats, tokens, a score and a withdrawal, linked to `tag`.
    Player OlderPlayer(const std::string& device, const std::string& name, const std::string& tag) {
        Player p = RichPlayer(srv, device, 150);
        EXPECT_EQ(
            c.Send("PUT", "/v1/account/display-name", Json{{"display_name", name}}.dump(), p.ticket)
                .status,
            200);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(c.Succeeds(p, "UpdateBalance",
                                   {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
        EXPECT_TRUE(c.Succeeds(p, "UpdateHighScore", {{"amount", 700}}));
        EXPECT_EQ(srv.LinkZebedee(p, tag)["success"], true);
        EXPECT_EQ(c.Call(p, "withdraw", {{"amount", 50}})["success"], true);
        return p;
    }
};

struct RichServer {
    TestServer server{[](Settings& s) { Rich(s); }};
};

// The server is a base of its own, so that it stands before the calls made on it.
class RecoveryTest : public ::testing::Test, protected RichServer, protected Accounts {
protected:
    RecoveryTest() : Accounts(server) {}
};

TEST_F(RecoveryTest, ANewDeviceTakesTheOlderPlayerOverAndNothingIsLostOrDoubled) {
    Player older = OlderPlayer("old-device", "Hosemaster", "hosemaster");
    Player guest = c.Login("new-device");
    ASSERT_TRUE(c.Succeeds(guest, "UpdateBalance",
                           {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
    // The tag as the account spells it today: the same account, another case.
    ASSERT_EQ(srv.LinkZebedee(guest, "HoseMaster")["success"], true);

    Reply offer = Look(guest);
    ASSERT_EQ(offer.status, 200) << offer.body;
    EXPECT_EQ(offer.json["player_id"], older.id);
    EXPECT_EQ(offer.json["display_name"], "Hosemaster");
    EXPECT_EQ(offer.json["virtual_currency"]["BTC"], 100);
    EXPECT_EQ(offer.json["virtual_currency"]["ZLR"], 3);
    EXPECT_EQ(offer.json["virtual_currency"]["SR"], 50);
    EXPECT_EQ(LoginOf("new-device"), guest.id) << "looking moves nothing";

    Reply taken = Take(guest, older.id, "take-1");
    ASSERT_EQ(taken.status, 200) << taken.body;
    EXPECT_EQ(taken.json, offer.json);
    EXPECT_EQ(taken.json.find("session_ticket"), taken.json.end())
        << "the device logs in again; no ticket is kept with the answer";
    EXPECT_EQ(LoginOf("new-device"), older.id);
    EXPECT_EQ(LoginOf("old-device"), older.id) << "the first device keeps its player";

    // Sent again after a lost answer: the same answer, and nothing more happens.
    Reply again = Take(guest, older.id, "take-1");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.Header("Idempotent-Replayed"), "true");
    EXPECT_EQ(again.body, taken.body);
    EXPECT_EQ(Take(guest, "someone-else", "take-1").status, 422);
    // The login that proved the account is spent: the guest holds no link any more.
    Reply twice = Take(guest, older.id);
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.json["error"], "recovery_refused");

    Player back = c.Login("new-device");
    EXPECT_EQ(c.Balance(back, "BTC"), 100);
    EXPECT_EQ(c.Balance(back, "ZLR"), 3);
    EXPECT_EQ(c.Call(back, "getsatRedeemed")["data"], "50");
    EXPECT_EQ(c.Send("GET", "/v1/account", "", back.ticket).json["display_name"], "Hosemaster");
    EXPECT_EQ(srv.LedgerSum(older.id, "BTC"), 100);
    EXPECT_EQ(srv.LedgerSum(older.id, "ZLR"), 3);
    EXPECT_EQ(srv.LedgerSum(guest.id, "ZLR"), 1) << "the guest's own token stays its own";
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM payouts"), 1);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM statistics WHERE value = 700"), 3);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players"), 2) << "no player is made or removed";
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM linked_accounts"), 1);
    // The account names one player again, so a third device finds it.
    Player third = c.Login("third-device");
    ASSERT_EQ(srv.LinkZebedee(third, "hosemaster")["success"], true);
    EXPECT_EQ(Look(third).json["player_id"], older.id);
    EXPECT_EQ(srv.Scalar("SELECT SUM(amount) FROM payout_account_days"), 50)
        << "the account's day counts the one withdrawal";
}

// A player that a device took over earlier takes over another account's player in turn: the
// device it was given goes along with its own.
TEST_F(RecoveryTest, DevicesTakenOverOnceGoAlongWhenTheirPlayerIsTakenOverAgain) {
    Player first = OlderPlayer("old-device", "Hosemaster", "hosemaster");
    Player guest = c.Login("new-device");
    ASSERT_EQ(srv.LinkZebedee(guest, "hosemaster")["success"], true);
    ASSERT_EQ(Take(guest, first.id).status, 200);
    Player other = OlderPlayer("other-device", "Ember", "ember");
    Player again = c.Login("new-device");  // the first player now
    ASSERT_EQ(again.id, first.id);
    ASSERT_EQ(srv.LinkZebedee(again, "ember")["success"], true);
    Reply taken = Take(again, other.id);
    ASSERT_EQ(taken.status, 200) << taken.body;
    for (const char* device : {"old-device", "new-device", "other-device"})
        EXPECT_EQ(LoginOf(device), other.id) << device;
}

TEST(Recovery, WhatCannotBeTakenOverIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        // Sets up the account and gives the guest that asks.
        std::function<Player(Accounts&)> arrange;
        int status;
        const char* error;
        const char* reason;  // a part of the message
    };
    const Case cases[] = {
        {"the account is linked to two older players",
         [](Accounts& a) {
             a.OlderPlayer("old-1", "Hosemaster", "hosemaster");
             a.OlderPlayer("old-2", "Hosemaster Two", "hosemaster");
             Player guest = a.c.Login("new-device");
             EXPECT_EQ(a.srv.LinkZebedee(guest, "hosemaster")["success"], true);
             return guest;
         },
         409, "recovery_refused", "linked to several players"},
        {"no older player holds the account",
         [](Accounts& a) {
             Player guest = a.c.Login("new-device");
             EXPECT_EQ(a.srv.LinkZebedee(guest, "nobody-else")["success"], true);
             return guest;
         },
         404, "no_recovery", "No other player holds"},
        {"the guest never logged in with ZEBEDEE",
         [](Accounts& a) {
             a.OlderPlayer("old-1", "Hosemaster", "hosemaster");
             return a.c.Login("new-device");
         },
         409, "recovery_refused", "Log in with ZEBEDEE again"},
        {"the guest's login is older than the window",
         [](Accounts& a) {
             a.OlderPlayer("old-1", "Hosemaster", "hosemaster");
             Player guest = a.c.Login("new-device");
             EXPECT_EQ(a.srv.LinkZebedee(guest, "hosemaster")["success"], true);
             a.srv.clock().Advance(601s);
             return guest;
         },
         409, "recovery_refused", "Log in with ZEBEDEE again"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestServer srv([](Settings& s) { Rich(s); });
        Accounts a(srv);
        const Player guest = k.arrange(a);
        const std::string old_one = a.c.Login("old-1").id;
        for (const Reply& r : {a.Look(guest), a.Take(guest, old_one, "k")}) {
            EXPECT_EQ(r.status, k.status) << r.body;
            EXPECT_EQ(r.json["error"], k.error);
            EXPECT_NE(r.json.value("message", "").find(k.reason), std::string::npos) << r.body;
        }
        EXPECT_EQ(a.LoginOf("new-device"), guest.id) << "nothing moved";
    }
}

TEST_F(RecoveryTest, ATakeOverIsOfTheOfferedPlayerOnlyAndNeedsItsTicket) {
    Player older = OlderPlayer("old-device", "Hosemaster", "hosemaster");
    Player guest = c.Login("new-device");
    ASSERT_EQ(srv.LinkZebedee(guest, "hosemaster")["success"], true);
    Reply other = Take(guest, guest.id);
    EXPECT_EQ(other.status, 409);
    EXPECT_NE(other.json["message"].get<std::string>().find("no longer names that player"),
              std::string::npos);
    EXPECT_EQ(c.Send("POST", "/v1/account/recovery", "{}", guest.ticket).status, 400);
    EXPECT_EQ(c.Send("POST", "/v1/account/recovery", Json{{"player_id", older.id}}.dump()).status,
              401);
    EXPECT_EQ(c.Send("GET", "/v1/account/recovery").status, 401);
    EXPECT_EQ(c.Send("PUT", "/v1/account/recovery", "{}", guest.ticket).status, 405);
    EXPECT_EQ(LoginOf("new-device"), guest.id);
}

TEST(Recovery, TakeOversCountAsLoginsOfTheAddress) {
    TestServer srv([](Settings& s) {
        Rich(s);
        s.limits.logins_per_address = {4, 1min, 4};  // a token every 15 s
    });
    Accounts a(srv);
    Player older = RichPlayer(srv, "old-device", 10);
    ASSERT_EQ(srv.LinkZebedee(older, "hosemaster")["success"], true);
    Player guest = a.c.Login("new-device");
    ASSERT_EQ(srv.LinkZebedee(guest, "hosemaster")["success"], true);
    EXPECT_EQ(a.Take(guest, "not-the-one").status, 409);  // the third and fourth of the four
    EXPECT_EQ(a.Take(guest, "not-the-one").status, 409);
    Reply limited = a.Take(guest, older.id);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json["error"], "rate_limited");
    EXPECT_EQ(limited.Header("Retry-After"), "15");
    srv.clock().Advance(15s);
    EXPECT_EQ(a.Take(guest, older.id).status, 200);
}

}  // namespace
}  // namespace hrtest
