// The /v1 API over real HTTP on loopback: logins, tickets, profiles, statistics, leaderboards,
// inventory, the function envelope, and every kind of bad request.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "crypto.hpp"
#include "raw_connection.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

// Talks to a running server as a game client would and checks the status, the error code, the JSON
// and, with Scalar, the rows left in the database. GoogleTest builds a new fixture object per
// test, so each test has a TestServer of its own, and absolute row counts rely on a store that
// starts empty. A typical test logs in for a Player, passes that player's ticket along with
// further calls, then compares replies. Some requests go to Handle in-process instead, to show
// that both ways in answer alike. BadRequestTest extends the fixture with a check that refused
// requests leave balance and ledger untouched.
class ApiTest : public ::testing::Test {
protected:
    TestServer srv;
    // Refers to the client that srv hands out, so it has to stay declared after srv: members are
    // initialised in order of declaration.
    Client& c = srv.client();
};

// The create_account flag decides what an unknown id gets. With it the first login makes the
// account; without it "device-1" is found again and "device-2" is answered 404.
TEST_F(ApiTest, LoginCreatesOnceAndFindsTheSameAccountAgain) {
    Reply first = c.Send("POST", "/v1/login/custom-id",
                         R"({"custom_id": "device-1", "create_account": true})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["newly_created"], true);
    EXPECT_EQ(first.json["virtual_currency"]["SR"], 0);
    EXPECT_EQ(first.json["player_id"].get<std::string>().size(), 16u);

    Reply again = c.Send("POST", "/v1/login/custom-id", R"({"custom_id": "device-1"})");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json["newly_created"], false);
    EXPECT_EQ(again.json["player_id"], first.json["player_id"]);
    // A repeated login issues a new ticket for the same player. Whether the earlier ticket still
    // works is not tested here.
    EXPECT_NE(again.json["session_ticket"], first.json["session_ticket"]);

    Reply unknown = c.Send("POST", "/v1/login/custom-id", R"({"custom_id": "device-2"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json["error"], "account_not_found");
    // Neither the repeated login nor the refused one added a row.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players"), 1);
}

TEST_F(ApiTest, LoginRefusesBadBodies) {
    // In turn: the id missing, the id a number, the id empty, and a create_account that is a
    // string where a boolean is expected.
    for (const char* body : {R"({})", R"({"custom_id": 7})", R"({"custom_id": ""})",
                             R"({"custom_id": "x", "create_account": "yes"})"}) {
        Reply r = c.Send("POST", "/v1/login/custom-id", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_TRUE(r.json["error"].is_string() && r.json["message"].is_string()) << r.body;
    }
    // create_account is set so that the length of 129 is the reason for the refusal; without the
    // flag an unknown id could be turned away as account_not_found.
    Reply long_id =
        c.Send("POST", "/v1/login/custom-id",
               Json{{"custom_id", std::string(129, 'a')}, {"create_account", true}}.dump());
    EXPECT_EQ(long_id.status, 400);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players"), 0);
}

TEST_F(ApiTest, EveryCallAfterLoginNeedsAValidTicket) {
    Player p = c.Login("device-1");
    struct Endpoint {
        const char* method;
        const char* path;
        const char* body;
    };
    // The bodies and queries have to be valid in themselves, since the loop below expects 200 from
    // each of them once the ticket is right.
    const Endpoint endpoints[] = {
        {"GET", "/v1/account", ""},
        {"PUT", "/v1/account/display-name", R"({"display_name": "Blaze"})"},
        {"POST", "/v1/statistics", R"({"statistics": [{"name": "PlayerScore", "value": 5}]})"},
        {"GET", "/v1/leaderboards/PlayerScore?start=0&count=50", ""},
        {"GET", "/v1/leaderboards/PlayerScore/around-me?count=1", ""},
        {"GET", "/v1/inventory", ""},
        {"POST", "/v1/functions/GetBalance", R"({"args": {"symbol": "BTC"}})"},
    };
    // Each endpoint is tried with an empty ticket, with a made-up one, and then with the real one.
    // The closing 200 proves the request well formed, so the 401s before it can be put down to the
    // ticket.
    for (const auto& e : endpoints) {
        for (const std::string& ticket : {std::string(), std::string("not-a-ticket")}) {
            Reply r = c.Send(e.method, e.path, e.body, ticket);
            EXPECT_EQ(r.status, 401) << e.path;
            EXPECT_EQ(r.json["error"], "unauthorized") << e.path;
        }
        EXPECT_EQ(c.Send(e.method, e.path, e.body, p.ticket).status, 200) << e.path;
    }
    // Another scheme with the right ticket is still no ticket.
    HttpTestClient raw("127.0.0.1", srv.port());
    // c.Send takes a bare ticket, so a request that picks its own scheme goes through a plain HTTP
    // client.
    auto basic = raw.Get("/v1/account", {{"Authorization", "Basic " + p.ticket}});
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->status, 401);
}

// Pins both sides of the 24 hour limit by moving the server's clock by hand: the ticket works at
// 23:59:59 and is refused at exactly 24:00:00. The successful read one second before the end also
// shows that using a ticket does not prolong it.
TEST_F(ApiTest, TicketsExpireAfterTheirLifetime) {
    Player p = c.Login("device-1");
    srv.clock().Advance(std::chrono::hours(24) - std::chrono::seconds(1));
    EXPECT_EQ(c.Send("GET", "/v1/account", "", p.ticket).status, 200);
    srv.clock().Advance(std::chrono::seconds(1));
    EXPECT_EQ(c.Send("GET", "/v1/account", "", p.ticket).status, 401);
    // Expiry ends the session, not the account: the same custom id leads back to the same player
    // with a ticket that works.
    Player again = c.Login("device-1");
    EXPECT_EQ(again.id, p.id);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", again.ticket).status, 200);
}

TEST_F(ApiTest, TicketsAreStoredOnlyAsHashes) {
    Player p = c.Login("device-1");
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM sessions WHERE ticket_hash = '" + p.ticket + "'"),
              0);
    // Looks at the stored bytes themselves, so a ticket kept in some other table or column would
    // be found too. The player id is searched first as a control; if the scan came back empty, the
    // check for the ticket would pass without proving anything.
    const std::string bytes = StoredBytes(srv.db_path());
    ASSERT_NE(bytes.find(p.id), std::string::npos) << "the scan reads what is stored";
    EXPECT_EQ(bytes.find(p.ticket), std::string::npos) << "ticket in plain text in the database";
}

TEST_F(ApiTest, DeviceIdentifiersAreStoredOnlyAsHashesAndMatchedExactly) {
    // As the game makes them: 32 hex digits of random bits.
    const std::string device = "3f9a0c6e5b7d41e2a8c4f0b19d2e6a75";
    Player p = c.Login(device);
    ASSERT_FALSE(p.ticket.empty());
    EXPECT_EQ(c.Login(device, false).id, p.id);
    // The same 32 digits rotated by ten places, so length and alphabet match the real id and only
    // the order differs. The scan below also looks for this id, because a refused login must not
    // leave it in the database either.
    EXPECT_EQ(c.Send("POST", "/v1/login/custom-id",
                     Json{{"custom_id", "7d41e2a8c4f0b19d2e6a753f9a0c6e5b"}}.dump())
                  .status,
              404);
    // Fixes the stored form as the SHA-256 hex digest of the id's bytes. With another digest, rows
    // already written would no longer match their devices.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players WHERE custom_id_hash = '" +
                         hoserush::server::Sha256Hex(device) + "'"),
              1);
    const std::string bytes = StoredBytes(srv.db_path());
    ASSERT_NE(bytes.find(p.id), std::string::npos) << "the scan reads what is stored";
    for (const std::string& id : {device, std::string("7d41e2a8c4f0b19d2e6a753f9a0c6e5b")})
        EXPECT_EQ(bytes.find(id), std::string::npos) << id << " in plain text in the database";

    // Only the same bytes are the same device.
    for (const std::string& near : {std::string("3F9A0C6E5B7D41E2A8C4F0B19D2E6A75"), device + " ",
                                    " " + device, device.substr(0, 31), device + "\n"}) {
        // Upper case, a space after or before, one digit fewer and a trailing newline all give 404
        // and not 400: the server takes them as well-formed ids that it does not know, and neither
        // trims nor folds them on the way.
        Reply r = c.Send("POST", "/v1/login/custom-id", Json{{"custom_id", near}}.dump());
        EXPECT_EQ(r.status, 404) << "'" << near << "'";
    }
}

TEST_F(ApiTest, OnePlayersTicketReachesOnlyThatPlayersData) {
    Player a = c.Login("device-a");
    Player b = c.Login("device-b");
    ASSERT_TRUE(c.Succeeds(a, "UpdateBalance",
                           {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
    ASSERT_EQ(
        c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Alpha"})", a.ticket).status,
        200);
    // Puts b on the board while a stays without a score. The empty around-me answer at the end
    // then comes from a's missing score and not from an empty board.
    ASSERT_TRUE(c.Succeeds(b, "UpdateHighScore", {{"amount", 900}}));

    EXPECT_EQ(c.Balance(a, "BTC"), 100);
    EXPECT_EQ(c.Balance(b, "BTC"), 0);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", b.ticket).json["display_name"], nullptr);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", b.ticket).json["player_id"], b.id);
    // b's spending cannot touch a's sats.
    EXPECT_FALSE(c.Succeeds(b, "subtractPoint", {{"amount", 50}}));
    EXPECT_EQ(c.Balance(a, "BTC"), 100);
    // Around-me is around the ticket's player, who has no score yet.
    Reply around = c.Send("GET", "/v1/leaderboards/PlayerScore/around-me?count=1", "", a.ticket);
    EXPECT_TRUE(around.json["entries"].empty());
}

TEST_F(ApiTest, DisplayNamesAreCheckedAndUniqueWhateverTheirCase) {
    Player a = c.Login("device-a");
    Player b = c.Login("device-b");
    auto put = [&](const Player& p, const std::string& name) {
        return c.Send("PUT", "/v1/account/display-name", Json{{"display_name", name}}.dump(),
                      p.ticket);
    };
    struct Case {
        std::string name;
        int status;
    };
    // Both ends of the length range are inclusive: 3 and 25 characters pass, 2 and 26 do not. The
    // name with the tab has 8 characters, so it is the control character that gets it refused.
    const Case cases[] = {
        {"ab", 400},
        {"abc", 200},
        {std::string(25, 'x'), 200},
        {std::string(26, 'x'), 400},
        {"\xC3\x84\xC3\x96\xC3\x9C", 200},  // three letters in six bytes
        {"tab\there", 400},
    };
    // The accepted names replace one another on the same player, so this also shows that a name
    // may be changed repeatedly.
    for (const auto& k : cases) EXPECT_EQ(put(a, k.name).status, k.status) << k.name;
    Reply bad_type = c.Send("PUT", "/v1/account/display-name", R"({"display_name": 12})", a.ticket);
    EXPECT_EQ(bad_type.status, 400);

    ASSERT_EQ(put(a, "FireChief").status, 200);
    Reply taken = put(b, "firechief");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.json["error"], "name_taken");
    EXPECT_EQ(put(a, "FIRECHIEF").status, 200) << "a player may change the case of their own name";
    // The literal is split after \x89 because a hex escape takes in as many hex digits as follow
    // it, and the c of "cole" is one. Written in one piece, the escape would swallow the c. The
    // same holds for the literals below.
    ASSERT_EQ(put(a,
                  "\xC3\x89"
                  "cole")
                  .status,
              200);  // "École"
    EXPECT_EQ(put(b,
                  "\xC3\xA9"
                  "cole")
                  .status,
              409);  // "école"
    // The capital É is still there, so the folded form used for comparing has not replaced the
    // name as typed.
    EXPECT_EQ(c.Send("GET", "/v1/account", "", a.ticket).json["display_name"],
              "\xC3\x89"
              "cole");
    EXPECT_EQ(put(b, "FireChief").status, 200) << "the old name is free again";

    // Names are one when their NFKC case foldings are: kept as typed, compared folded.
    ASSERT_EQ(put(a, "Stra\u00dfe").status, 200);
    // ß folds to ss, so both names become "strasse". Plain lower-casing would leave the ß and miss
    // the clash.
    EXPECT_EQ(put(b, "STRASSE").status, 409);
    // Ends in the final sigma ς, which folds to σ just as the capital Σ does; that makes the
    // capitals below the same name.
    ASSERT_EQ(put(a, "\u03c6\u03c9\u03c2").status, 200);        // φως
    EXPECT_EQ(put(b, "\u03a6\u03a9\u03a3").status, 409);        // ΦΩΣ
    EXPECT_EQ(put(b, "\uff26\uff29\uff32\uff25").status, 200);  // full-width FIRE
    // NFKC turns the full-width letters into ordinary ones and folding makes them "fire", the name
    // b has just taken.
    EXPECT_EQ(put(a, "fire").status, 409);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", b.ticket).json["display_name"],
              "\uff26\uff29\uff32\uff25");
}

TEST_F(ApiTest, StatisticsKeepTheHighestValueOfKnownNamesOnly) {
    Player p = c.Login("device-1");
    auto post = [&](const std::string& body) {
        return c.Send("POST", "/v1/statistics", body, p.ticket);
    };
    Reply first = post(R"({"statistics": [{"name": "PlayerScore", "value": 500}]})");
    ASSERT_EQ(first.status, 200) << first.body;
    // The reply carries the value that was kept, 500, and not the 200 that was sent; a lower score
    // is no error.
    Reply lower = post(R"({"statistics": [{"name": "PlayerScore", "value": 200}]})");
    EXPECT_EQ(lower.json["statistics"][0]["value"], 500);
    // An unknown name, a fraction, a number in quotes, 2^32, and an object where the list belongs.
    // 4294967296 would wrap to 0 in 32 bits, so it has to be refused before it is narrowed.
    for (const char* body : {R"({"statistics": [{"name": "Coins", "value": 5}]})",
                             R"({"statistics": [{"name": "PlayerScore", "value": 5.5}]})",
                             R"({"statistics": [{"name": "PlayerScore", "value": "5"}]})",
                             R"({"statistics": [{"name": "PlayerScore", "value": 4294967296}]})",
                             R"({"statistics": {"name": "PlayerScore"}})"})
        EXPECT_EQ(post(body).status, 400) << body;
    // A refused list changes nothing, not even its valid entries.
    EXPECT_EQ(
        post(
            R"({"statistics": [{"name": "PlayerScoreDaily", "value": 9}, {"name": "X", "value": 1}]})")
            .status,
        400);
    // The valid entry stood first in the refused list. Had entries been written as they were read,
    // the 9 would show up here.
    Reply daily = c.Send("GET", "/v1/leaderboards/PlayerScoreDaily", "", p.ticket);
    EXPECT_TRUE(daily.json["entries"].empty());
    Reply weekly = c.Send("GET", "/v1/leaderboards/PlayerScore", "", p.ticket);
    EXPECT_EQ(weekly.json["entries"][0]["value"], 500);
}

TEST_F(ApiTest, LeaderboardsRankByValueThenByWhoGotThereFirst) {
    std::vector<Player> players;
    const int scores[] = {300, 500, 300, 100, 500};
    for (int i = 0; i < 5; ++i) {
        players.push_back(c.Login("device-" + std::to_string(i)));
        ASSERT_EQ(c.Call(players[i], "UpdateHighScore", {{"amount", scores[i]}})["success"], true);
    }
    c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Second"})", players[4].ticket);
    // Player 0 raises later to 500: now the last of the 500s.
    c.Call(players[0], "UpdateHighScore", {{"amount", 500}});

    Reply top =
        c.Send("GET", "/v1/leaderboards/PlayerScore?start=0&count=50", "", players[0].ticket);
    ASSERT_EQ(top.status, 200) << top.body;
    // Players 1 and 4 both reached 500 at once, 1 before 4. Player 0 started at 300 and came to
    // 500 after them, so it ranks third: a tie goes by when the present value was reached, not by
    // when the player first scored. Then follow 2 with 300 and 3 with 100.
    const std::vector<int> order = {1, 4, 0, 2, 3};
    ASSERT_EQ(top.json["entries"].size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(top.json["entries"][i]["position"], i);
        EXPECT_EQ(top.json["entries"][i]["player_id"], players[order[i]].id) << i;
    }
    EXPECT_EQ(top.json["entries"][1]["display_name"], "Second");
    EXPECT_EQ(top.json["entries"][0]["display_name"], nullptr);
    // The test clock stands at 2025-03-05 10:00 UTC, a Wednesday, as the purchase date in the
    // inventory test shows. The next reset is the following Monday at midnight UTC.
    EXPECT_EQ(top.json["next_reset"], "2025-03-10T00:00:00Z");

    // Five players are ranked, so from position 3 there are two left; a short page is no error.
    // Positions count from 0 over the whole board and not from the start of the page.
    Reply page =
        c.Send("GET", "/v1/leaderboards/PlayerScore?start=3&count=5", "", players[0].ticket);
    ASSERT_EQ(page.json["entries"].size(), 2u);
    EXPECT_EQ(page.json["entries"][0]["position"], 3);

    Reply me =
        c.Send("GET", "/v1/leaderboards/PlayerScore/around-me?count=1", "", players[2].ticket);
    ASSERT_EQ(me.json["entries"].size(), 1u);
    EXPECT_EQ(me.json["entries"][0]["position"], 3);
    EXPECT_EQ(me.json["entries"][0]["player_id"], players[2].id);
    // The count is the size of the whole window, the player included. Player 2 stands at position
    // 3, so a window of three covers 2 to 4.
    Reply around =
        c.Send("GET", "/v1/leaderboards/PlayerScore/around-me?count=3", "", players[2].ticket);
    ASSERT_EQ(around.json["entries"].size(), 3u);
    EXPECT_EQ(around.json["entries"][0]["position"], 2);
    // Player 3 is last, at position 4. A centred window would cover 3 to 5, but there is no
    // position 5, so it moves back to 2 to 4 and still has three entries.
    Reply edge =
        c.Send("GET", "/v1/leaderboards/PlayerScore/around-me?count=3", "", players[3].ticket);
    EXPECT_EQ(edge.json["entries"][0]["position"], 2) << "the window stays inside the board";
}

TEST_F(ApiTest, LeaderboardQueriesAreChecked) {
    Player p = c.Login("device-1");
    EXPECT_EQ(c.Send("GET", "/v1/leaderboards/TotalCoins", "", p.ticket).status, 404);
    // Together with the accepted count=100 below, this bounds count to 1 to 100 and start to 0 or
    // more. Words and fractions are refused and not rounded or replaced by a default. An unknown
    // board, by contrast, is 404.
    for (const char* query : {"?count=101", "?count=0", "?start=-1", "?count=ten", "?start=1.5"})
        EXPECT_EQ(
            c.Send("GET", std::string("/v1/leaderboards/PlayerScore") + query, "", p.ticket).status,
            400)
            << query;
    EXPECT_EQ(
        c.Send("GET", "/v1/leaderboards/PlayerScore/around-me?count=101", "", p.ticket).status,
        400);
    EXPECT_EQ(c.Send("GET", "/v1/leaderboards/PlayerScore?count=100", "", p.ticket).status, 200);
}

TEST_F(ApiTest, InventoryListsItemsAndCurrencies) {
    Player friend_ = c.Login("device-friend");
    c.Send("PUT", "/v1/account/display-name", R"({"display_name": "Sparky"})", friend_.ticket);
    Player p = c.Login("device-1");
    // The friend's player id serves as the referral code. The friend has to have a display name by
    // now, since the badge's annotation is expected to carry it.
    c.Call(p, "RedeemReferral", {{"referralCode", friend_.id}});
    Reply inv = c.Send("GET", "/v1/inventory", "", p.ticket);
    ASSERT_EQ(inv.status, 200) << inv.body;
    ASSERT_EQ(inv.json["items"].size(), 1u);
    const Json& item = inv.json["items"][0];
    for (const char* key : {"item_id", "item_instance_id", "item_class", "display_name",
                            "annotation", "purchase_date", "catalog_version", "unit_price"})
        EXPECT_TRUE(item.contains(key)) << key;
    EXPECT_EQ(item["item_id"], "referralBadge");
    EXPECT_EQ(item["annotation"], "Sparky");
    EXPECT_EQ(item["purchase_date"], "2025-03-05T10:00:00Z");
    // Redeeming pays the new player 50 BTC. The badge goes to the redeemer as well; the friend's
    // inventory stays empty.
    EXPECT_EQ(inv.json["virtual_currency"]["BTC"], 50);
    EXPECT_EQ(inv.json["virtual_currency"]["SR"], 0);
    EXPECT_TRUE(c.Send("GET", "/v1/inventory", "", friend_.ticket).json["items"].empty());
}

// Every refused request below must leave the store as it was.
class BadRequestTest : public ApiTest {
protected:
    // Gives the player something to lose: with a balance of 40, a bad request that was carried out
    // after all would show whether it adds or subtracts. For instance, subtractPoint with [5] read
    // as 5 would leave 35.
    void SetUp() override {
        p = c.Login("device-1");
        ASSERT_EQ(c.Call(p, "UpdateBalance",
                         {{"amount", 40}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}})["success"],
                  true);
        ledger_rows = srv.Scalar("SELECT COUNT(*) FROM ledger");
    }
    // Runs after each test of this fixture, also when an ASSERT ended the body early, so the tests
    // need no such check of their own. A test that credits or spends on purpose does not belong in
    // this fixture.
    void TearDown() override {
        EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger"), ledger_rows);
        EXPECT_EQ(c.Balance(p, "BTC"), 40);
    }
    Player p;
    // Counted after the credit in SetUp, so that credit is part of the baseline.
    std::int64_t ledger_rows = 0;
};

TEST_F(BadRequestTest, ArgumentsOfTheWrongTypeAre400) {
    struct Case {
        const char* function;
        const char* body;
    };
    // The type of an amount depends on the function: withdraw wants a number and refuses "10",
    // while UserWithdraw wants a string and refuses 5. Null args are fine for a function without
    // arguments but not for addPoint, which needs its amount. getPoints still refuses args that
    // are a string or a list.
    const Case cases[] = {
        {"addPoint", R"({"args": {"amount": "5"}})"},
        {"addPoint", R"({"args": {"amount": 1.5}})"},
        {"addPoint", R"({"args": {"amount": 4294967296}})"},
        {"addPoint", R"({"args": {"amount": true}})"},
        {"addPoint", R"({"args": {}})"},
        {"addPoint", R"({"args": null})"},
        {"subtractPoint", R"({"args": {"amount": [5]}})"},
        {"withdraw", R"({"args": {"amount": "10"}})"},
        {"GetBalance", R"({"args": {"symbol": 5}})"},
        {"UpdateBalance", R"({"args": {"amount": 5, "type": "SPIN WHEEL", "symbol": null}})"},
        {"UserWithdraw", R"({"args": {"token": "t", "amount": 5, "symbol": "BTC"}})"},
        {"addZelnar", R"({"args": {"score": 1, "type": "x", "timestamp": "now"}})"},
        {"addZelnar", R"({"args": {"score": 1, "type": "x", "isTournamentFee": 1}})"},
        {"getUserData", R"({"args": {"code": 12}})"},
        {"getPoints", R"({"args": "amount"})"},
        {"getPoints", R"({"args": [1]})"},
        {"getPoints", R"({"args": null, "record_event": "yes"})"},
    };
    for (const auto& k : cases) {
        Reply r = c.CallRaw(p, k.function, k.body);
        EXPECT_EQ(r.status, 400) << k.function << " " << k.body << " -> " << r.body;
        EXPECT_EQ(r.json["error"], "invalid_argument") << r.body;
        EXPECT_FALSE(r.json["message"].get<std::string>().empty());
    }
}

TEST_F(BadRequestTest, MalformedJsonIs400) {
    // "[]", "null" and "\"args\"" are valid JSON but no object, and they get the same invalid_json
    // as text that is cut short. The last body holds the byte 0xFF, which cannot occur in UTF-8.
    for (const std::string body : {"", "{", "[]", "null", "\"args\"", "{\"args\": {\"amount\": 5}",
                                   "{\"args\": {\"symbol\": \"\xff\"}}"}) {
        Reply r = c.CallRaw(p, "addPoint", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json["error"], "invalid_json") << r.body;
    }
    // 0xC3 announces a two-byte character, but 0x28 is no continuation byte. With the x the name
    // has three bytes, so even counted byte by byte it would not be too short.
    EXPECT_EQ(
        c.Send("PUT", "/v1/account/display-name", "{\"display_name\": \"\xc3\x28x\"}", p.ticket)
            .status,
        400);
}

TEST_F(BadRequestTest, OversizeBodiesAre413) {
    // 64 KiB is accepted; one byte more is not, whether by HTTP or in-process.
    std::string padding_args = R"({"args": {"symbol": "BTC"}, "pad": ")";
    // The 2 leaves room for the closing quote and brace, which makes exactly 65536 bytes. The body
    // below subtracts 1 instead and so comes to 65537. The unknown member "pad" does no harm, as
    // the 200 shows.
    std::string fits = padding_args + std::string(64 * 1024 - padding_args.size() - 2, 'x') + "\"}";
    ASSERT_EQ(fits.size(), 64u * 1024);
    EXPECT_EQ(c.CallRaw(p, "GetBalance", fits).status, 200);
    std::string over = padding_args + std::string(64 * 1024 - padding_args.size() - 1, 'x') + "\"}";
    // These args hold neither amount nor type, yet the answer is 413 and not invalid_argument: the
    // size is judged first.
    Reply r = c.CallRaw(p, "UpdateBalance", over);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.json["error"], "payload_too_large") << r.body;
    // Goes past the socket, so the limit has to hold in the routing as well and not just in the
    // HTTP layer.
    auto in_process = srv.server().Handle(
        {"POST", "/v1/functions/GetBalance", {{"Authorization", "Bearer " + p.ticket}}, over});
    EXPECT_EQ(in_process.status, 413);
}

TEST_F(BadRequestTest, UnknownPathsFunctionsAndMethodsAreClear) {
    Reply fn = c.CallRaw(p, "mintSats", R"({"args": null})");
    EXPECT_EQ(fn.status, 404);
    EXPECT_EQ(fn.json["error"], "unknown_function");
    for (const char* path :
         {"/v1/nothing", "/v2/account", "/", "/v1/functions", "/v1/functions/a/b"}) {
        Reply r = c.Send("GET", path, "", p.ticket);
        // Either status will do, as some of these paths may exist for another method. What is
        // fixed is that the refusal comes with a JSON error.
        EXPECT_TRUE(r.status == 404 || r.status == 405) << path << " " << r.status;
        EXPECT_TRUE(r.json["error"].is_string()) << path << " " << r.body;
    }
    // The path exists but not for POST, so the answer must name in Allow the method that does
    // work.
    Reply wrong = c.Send("POST", "/v1/account", "{}", p.ticket);
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.Header("Allow"), "GET");
    EXPECT_EQ(c.Send("GET", "/v1/functions/GetBalance", "", p.ticket).status, 405);
}

TEST_F(ApiTest, InProcessRoutingAnswersLikeTheSocket) {
    auto& server = srv.server();
    auto login = server.Handle({"POST",
                                "/v1/login/custom-id",
                                {},
                                R"({"custom_id": "embedded", "create_account": true})"});
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.Header("content-type"), "application/json; charset=utf-8");
    Json body = Json::parse(login.body);
    Player p{"embedded", body["player_id"], body["session_ticket"]};
    // The ticket from the in-process route works over the socket and the other way round.
    EXPECT_EQ(c.Call(p, "UpdateBalance",
                     {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}})["success"],
              true);
    // Header name and scheme are in lower case here on purpose: HTTP treats both without regard to
    // case, and the in-process route has to do so too.
    auto balance = server.Handle({"POST",
                                  "/v1/functions/getZelnar",
                                  {{"authorization", "bearer " + p.ticket}},
                                  R"({"args": null})"});
    ASSERT_EQ(balance.status, 200) << balance.body;
    EXPECT_EQ(Json::parse(balance.body)["result"]["data"], 1);
    EXPECT_EQ(server.Handle({"GET", "/v1/account", {}, ""}).status, 401);
}

// The game reads some answers as a record and others only as success or failure; a refusal must
// reach it where it looks: `success` false with the reason in `data`, or its failure handler.
TEST_F(ApiTest, RefusalsReachTheGameWhereItReadsEachAnswer) {
    Player p = c.Login("device-1");
    enum Answer { Refused, Yes, No };  // an error answer; a record saying yes or no
    struct Step {
        const char* function;
        Json args;
        Answer answer;
        Json said;  // the error's message, or the record's data
    };
    const Json no_args = nullptr;
    // The steps share one player and run in this order, which matters: the second setsatRedeemed
    // is refused because the first succeeded, and the second follow answers "Already followed."
    // for the same reason. The 14:00:00 is the time from the test clock's 10:00 to midnight.
    const Step steps[] = {
        {"addPoint", {{"amount", 11}}, Refused, "At most 10 sats per call."},
        {"subtractPoint", {{"amount", 5}}, Refused, "NOT ENOUGH BALANCE!"},
        {"UpdateHighScore", {{"amount", -1}}, Refused, "A score cannot be negative."},
        {"setsatRedeemed", no_args, Yes, "0"},
        {"setsatRedeemed", no_args, Refused, "Today's allowance is still running."},
        {"follow", {{"name", "twitter"}}, Yes, "Followed."},
        {"follow", {{"name", "twitter"}}, Yes, "Already followed."},
        {"follow", {{"name", ""}}, Refused, "Unknown follow name."},
        {"enrollTournament", no_args, Refused, "You Need 10 ZELNARS to Participate in Tournament"},
        {"UpdateBalance",
         {{"amount", 1}, {"type", "Level Won"}, {"symbol", "ZLR"}},
         Refused,
         "Nothing is credited for \"Level Won\"."},
        {"addZelnar",
         {{"score", 1}, {"type", "bonus"}},
         Refused,
         "Nothing is credited for \"bonus\"."},
        {"getUserData", {{"code", "x"}}, Refused, "grant_type must be authorization_code"},
        {"withdraw", {{"amount", 10}}, No, "please login with ZEBEDEE"},
        {"hasDayPassed", no_args, No, "14:00:00 left until the next day."},
        {"isEnrolledInTournament", no_args, No, "Not enrolled."},
        {"GetBalance", {{"symbol", "ETH"}}, No, 0},
        {"UserWithdraw",
         {{"token", ""}, {"amount", "1"}, {"symbol", "BTC"}},
         No,
         "Connect your wallet first."},
    };
    int answered = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.function);
        // record_event is set on every step, so each answer that is not a refusal should leave one
        // event behind.
        Reply r = c.CallRaw(p, s.function, Json{{"args", s.args}, {"record_event", true}}.dump());
        if (s.answer == Refused) {
            EXPECT_EQ(r.status, 409) << r.body;
            // Compares the whole object, so an extra member beside error and message would fail as
            // well.
            EXPECT_EQ(r.json, Json({{"error", "refused"}, {"message", s.said}}));
            continue;
        }
        ++answered;
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["result"]["type"], s.function);
        // A No is still HTTP 200; the game learns of it from success being false, with the reason
        // or value in data.
        EXPECT_EQ(r.json["result"]["success"], s.answer == Yes);
        EXPECT_EQ(r.json["result"]["data"], s.said);
    }
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger"), 0);
    // Two follow calls were answered with Yes, but the second found the first one's row, and the
    // empty name stored nothing.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM follows"), 1);
    // Of the 17 steps 9 are refused, which leaves 8 events.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM events"), answered)
        << "a refusal changes nothing, not even the event stream";
}

// A balance read over the socket is answered from memory where the server keeps what it needs,
// and by the general route otherwise; either way it must answer exactly as the route does
// in-process, whatever the shape of the body and the headers.
TEST_F(ApiTest, BalanceReadsOverTheSocketAnswerByteForByteAsTheRouteDoes) {
    Player p = c.Login("device-1");
    // Three credits of 1 bring ZLR to 3 while BTC stays at 0, so an answer for the wrong symbol
    // cannot go unnoticed.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(c.Succeeds(p, "UpdateBalance",
                               {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
    // Read once each, so that both are kept.
    ASSERT_EQ(c.Balance(p, "ZLR"), 3);
    ASSERT_EQ(c.Balance(p, "BTC"), 0);
    const std::string bearer = "Bearer " + p.ticket;
    struct Case {
        std::string body;
        std::string authorization;
        std::vector<std::pair<std::string, std::string>> extra = {};
    };
    const Case cases[] = {
        {R"({"args":{"symbol":"BTC"},"record_event":false})", bearer},
        {" { \"record_event\" : null ,\r\n\t\"args\" : { \"symbol\" : \"ZLR\" } } \n", bearer},
        {R"({"args":{"symbol":"ZLR"}})", "bearer " + p.ticket},
        {R"({"args":{"symbol":"ZLR"}})", "Bearer no-such-ticket"},
        {R"({"args":{"symbol":"ZLR"}})", "Basic " + p.ticket},
        {R"({"args":{"symbol":"XYZ"}})", bearer},
        {R"({"args":{"symbol":"zlr"}})", bearer},
        {R"({"args":{"symbol":"Z\u004cR"}})", bearer},
        {R"({"args":{"symbol":"BTC"},"args":{"symbol":"ZLR"}})", bearer},
        {R"({"args":{"symbol":"ZLR","more":1}})", bearer},
        {R"({"args":{"symbol":"ZLR"},"other":1})", bearer},
        {R"({"args":{"symbol":"ZLR"},"record_event":true})", bearer},
        {R"({"args":{"symbol":"ZLR"},"record_event":0})", bearer},
        {R"({"args":{"symbol":"ZLR"}} {})", bearer},
        {R"({"args":{"symbol":"ZLR"})", bearer},
        {R"({"args":{"symbol":"ZLR"}})", bearer, {{"Idempotency-Key", std::string(200, 'k')}}},
        {R"({"args":{"symbol":"ZLR"}})", bearer, {{"Idempotency-Key", "read-1"}}},
        {"[]", bearer},
        {"", bearer},
    };
    // One connection carries all the cases in turn, so an error answer must leave it usable for
    // the next request.
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.connected());
    for (const Case& k : cases) {
        std::string head = "POST /v1/functions/GetBalance HTTP/1.1\r\nHost: t\r\nAuthorization: " +
                           k.authorization + "\r\n";
        // The same request as an object for the in-process route. Whatever the loop below adds to
        // the text has to be added here too, or the two answers are not comparable.
        hoserush::server::HttpRequest local{
            "POST", "/v1/functions/GetBalance", {{"Authorization", k.authorization}}, k.body, ""};
        for (const auto& [name, value] : k.extra) {
            head += name + ": " + value + "\r\n";
            local.headers.emplace_back(name, value);
        }
        // The length comes from the body as it stands, so a body with broken JSON is still a
        // correctly framed request.
        ASSERT_TRUE(conn.Send(head + "Content-Length: " + std::to_string(k.body.size()) +
                              "\r\n\r\n" + k.body));
        auto remote = conn.Read();
        ASSERT_TRUE(remote) << k.body;
        auto routed = srv.server().Handle(local);
        EXPECT_EQ(remote->status, routed.status) << k.body;
        EXPECT_EQ(remote->body, routed.body) << k.body;
        EXPECT_EQ(remote->headers["content-type"], routed.Header("Content-Type")) << k.body;
    }
    // Both reads of the event are kept.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM events WHERE name = 'GetBalance'"), 2);
}

// Makes the same call twice, changing only the last argument. The single row shows that an event
// is stored on request and not for every call.
TEST_F(ApiTest, RecordedEventsAreStored) {
    Player p = c.Login("device-1");
    c.Call(p, "getPoints", nullptr, true);
    c.Call(p, "getPoints", nullptr, false);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM events WHERE name = 'getPoints'"), 1);
}

}  // namespace
}  // namespace hrtest
