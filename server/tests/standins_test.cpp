// The stand-in services: world time, the maker's time page, the realtime directory, the
// development ZEBEDEE login and the development wallet.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "raw_connection.hpp"
#include "standins/return_addresses.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

// Fixture for the tests that run against a server with default test settings. GoogleTest builds a
// new fixture for each TEST_F, so every such test has its own server and no records, wallets or
// codes carry over from another. Tests that must change a setting before the server starts use
// plain TEST and build their own TestServer instead.
class StandInTest : public ::testing::Test {
protected:
    TestServer srv;
    // Bound to the client owned by `srv`, so it must stay declared after it: members are
    // initialised in the order of declaration.
    Client& c = srv.client();

    // Gives the stored database as raw bytes, so a test can search for a value wherever it may
    // have landed, without knowing the table or column.
    std::string DatabaseBytes() { return StoredBytes(srv.db_path()); }
};

// The expected values are one instant in three forms: 1741168800 seconds after the epoch is
// 10:00:00 UTC on 5 March 2025. They hold exactly, with no tolerance, because the test server
// answers from its own clock and not from the machine's.
TEST_F(StandInTest, WorldTimeAndTimePageFollowTheServerClock) {
    Reply time = c.Send("GET", "/api/ip");
    ASSERT_EQ(time.status, 200);
    EXPECT_EQ(time.json["datetime"], "2025-03-05T10:00:00.000000+00:00");
    EXPECT_EQ(time.json["unixtime"], 1741168800);
    Reply page = c.Send("GET", "/timemanager.php");
    EXPECT_EQ(page.body, "2025-03-05/10:00:00");
    EXPECT_EQ(c.Send("POST", "/api/ip", "{}").status, 405);
}

TEST(StandInClock, TheDevelopmentOffsetMovesARunningServersClock) {
    // 27 days after 5 March is 1 April, so the offset also crosses a month's end. The board below
    // must then report 1 May as its next reset; a board that ignored the offset would still be in
    // March and report 1 April.
    TestServer srv([](Settings& s) { s.clock_offset = std::chrono::hours(24 * 27); });
    EXPECT_EQ(srv.client().Send("GET", "/api/ip").json["datetime"],
              "2025-04-01T10:00:00.000000+00:00");
    Player p = srv.client().Login("device-1");
    srv.client().Call(p, "UpdateHighScore", {{"amount", 5}});
    EXPECT_EQ(srv.client()
                  .Send("GET", "/v1/leaderboards/PlayerScoreMonthly", "", p.ticket)
                  .json["next_reset"],
              "2025-05-01T00:00:00Z");
}

// In the open development mode anyone may read and write any record, as the stand-in first did;
// the owner's rules are in limits_test.cpp.
TEST(OpenDirectory, TheDirectoryStoresOneRecordPerTag) {
    TestServer srv([](Settings& s) { s.limits.dev_open_directory = true; });
    Client& c = srv.client();
    // A tag that was never stored reads as the JSON text null, not as an error status.
    EXPECT_EQ(c.Send("GET", "/rtdb/blaze.json").body, "null");
    Reply put = c.Send("PUT", "/rtdb/blaze.json", R"({"GamerTag":"blaze","Email":"old@x.y"})");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json["GamerTag"], "blaze");
    // The second PUT to the same tag replaces the whole record, so three PUTs over two tags leave
    // two rows in the count below.
    c.Send("PUT", "/rtdb/blaze.json", R"({"GamerTag":"blaze","Email":"new@x.y"})");
    c.Send("PUT", "/rtdb/ember.json", R"({"GamerTag":"ember","Email":"e@x.y"})");
    EXPECT_EQ(c.Send("GET", "/rtdb/blaze.json").json["Email"], "new@x.y");
    EXPECT_EQ(c.Send("GET", "/rtdb/ember.json").json["GamerTag"], "ember");
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM directory"), 2);
    // A tag with path characters is only a key, never a path on disk.
    EXPECT_EQ(c.Send("PUT", "/rtdb/..%2F..%2Fetc.json", R"({"GamerTag":"x"})").status, 200);
    // The stored key is the tag after percent-decoding and without its .json ending:
    // ..%2F..%2Fetc.json becomes ../../etc. The encoded slashes do not split the route, or the PUT
    // above would not have reached the directory.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM directory WHERE path = '../../etc'"), 1);
    // A body that isn't JSON is refused with 400, while a path without the .json ending, on the
    // next line, is no directory address at all and gives 404.
    EXPECT_EQ(c.Send("PUT", "/rtdb/bad.json", "{not json").status, 400);
    EXPECT_EQ(c.Send("PUT", "/rtdb/blaze", "{}").status, 404);
}

TEST_F(StandInTest, TheLoginPageChecksTheAppBeforeSendingAnythingBack) {
    auto [verifier, challenge] = PkcePair();
    (void)verifier;
    // Puts its arguments into the query as they are, so callers pass values that are already
    // percent-encoded. Only the challenge is common to all calls; the test never redeems a code,
    // which is why the verifier goes unused.
    auto authorize = [&](const std::string& client, const std::string& redirect,
                         const std::string& method, const std::string& state) {
        return c.Send("GET", "/dev/zbd/v0/oauth2/authorize?redirect_uri=" + redirect +
                                 "&scope=user&client_id=" + client +
                                 "&response_type=code&code_challenge=" + challenge +
                                 "&code_challenge_method=" + method + "&state=" + state);
    };
    // The state decodes to a script tag. The page carries the state back, so it must appear there
    // only in its HTML-escaped form; the three checks on the body want the form, the escaped text,
    // and no raw tag.
    Reply page =
        authorize("hoserush-dev", "hoserush%3A%2F%2Fzbd%2Fcallback", "S256", "%3Cscript%3E");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<form"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);

    // With an unknown client or an unlisted return address the answer must be a plain 400 with no
    // Location header. Sending even an error there would redirect the browser to an address nobody
    // has vouched for.
    Reply stranger = authorize("someone-else", "hoserush%3A%2F%2Fzbd%2Fcallback", "S256", "s");
    EXPECT_EQ(stranger.status, 400);
    EXPECT_TRUE(stranger.Header("Location").empty());
    Reply elsewhere = authorize("hoserush-dev", "https%3A%2F%2Fevil.example%2F", "S256", "s");
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_TRUE(elsewhere.Header("Location").empty());
    // Here the client and the return address are both good and only the challenge method is wrong,
    // so the error may travel back by redirect. The state goes with it, so that the app can match
    // the answer to its request.
    Reply plain = authorize("hoserush-dev", "hoserush%3A%2F%2Fzbd%2Fcallback", "plain", "s1");
    EXPECT_EQ(plain.status, 302);
    EXPECT_EQ(QueryValue(plain.Header("Location"), "error"), "invalid_request");
    EXPECT_EQ(QueryValue(plain.Header("Location"), "state"), "s1");
}

// Return addresses are compared by their parts: each of these begins like an accepted one.
TEST(ReturnAddresses, AreComparedByTheirPartsNotAsText) {
    using hoserush::server::AcceptedReturn;
    // The login and wallet lists are the defaults from Settings, so a change to those defaults can
    // change the expected results in the table below.
    const std::vector<std::string> login = Settings{}.dev_oauth_return_addresses;
    const std::vector<std::string> page = {"https://play.example/game"};
    const std::vector<std::string> wallet = Settings{}.dev_wallet_return_addresses;
    const struct {
        const char* url;
        const std::vector<std::string>& accepted;
        bool ok;
    } cases[] = {
        {"hoserush://zbd/callback", login, true},
        {"hoserush://zbd/callback?from=game", login, true},
        {"HOSERUSH://ZBD/callback", login, true},
        {"http://127.0.0.1/cb", login, true},
        {"http://127.0.0.1:53124/cb", login, true},
        {"http://localhost:8080/", login, true},
        {"http://127.0.0.1", login, true},
        {"http://127.0.0.1.evil.example/cb", login, false},
        {"http://127.0.0.1@evil.example/cb", login, false},
        {"http://user:pw@127.0.0.1/cb", login, false},
        {"http://localhost.evil.example/", login, false},
        {"http://127.0.0.10/", login, false},
        {"http://127.0.0.1%2eevil.example/", login, false},
        {"http://127.0.0.1\\@evil.example/", login, false},
        {"http://127.0.0.1#@evil.example/", login, false},
        {"http://127.0.0.1:99999/", login, false},
        {"http://127.0.0.1:/", login, false},
        {"https://127.0.0.1/", login, false},
        {"127.0.0.1/cb", login, false},
        {"hoserush://zbd/callbackx", login, false},
        {"hoserush://zbd/other", login, false},
        {"hoserush://evil/callback", login, false},
        {"hoserush://zbd/callback/../../steal", login, false},
        {"hoserush://zbd/callback/%2e%2e/steal", login, false},
        {"https://play.example/game", page, true},
        {"https://play.example:443/game/", page, true},
        {"https://play.example:8443/game", page, false},
        {"https://play.example/gamer", page, false},
        {"http://play.example/game", page, false},
        {"https://play.example.evil/game", page, false},
        {"app://hoserush/connect", wallet, true},
        {"app:hoserush/connect", wallet, false},
        {"app://a@evil.example/connect", wallet, false},
        {"apps://hoserush/connect", wallet, false},
    };
    for (const auto& k : cases) EXPECT_EQ(AcceptedReturn(k.url, k.accepted), k.ok) << k.url;
}

TEST(ReturnAddresses, TheLoginReturnsToTheServersOwnPageAndNoLookAlike) {
    // Setting the public address is enough to make it an accepted return; the list of login
    // addresses is left alone here.
    TestServer srv([](Settings& s) { s.public_url = "https://play.example"; });
    auto [verifier, challenge] = PkcePair();
    (void)verifier;
    // Escapes the address itself, so callers pass it in plain form, and reduces the reply to its
    // status: 200 when the login page is shown, 400 when the return address is refused.
    auto authorize = [&](const std::string& redirect) {
        return srv.client()
            .Send("GET", "/dev/zbd/v0/oauth2/authorize?redirect_uri=" + QueryEscape(redirect) +
                             "&scope=user&client_id=hoserush-dev&response_type=code"
                             "&code_challenge=" +
                             challenge + "&code_challenge_method=S256&state=s")
            .status;
    };
    // The same kinds of look-alike as in the table above, now through the HTTP route, which shows
    // that the endpoint really applies the comparison.
    for (const char* look_alike :
         {"http://127.0.0.1.evil.example/cb", "http://127.0.0.1@evil.example/cb",
          "http://localhost.evil.example/", "http://127.0.0.10/", "https://play.example.evil/"})
        EXPECT_EQ(authorize(look_alike), 400) << look_alike;
    EXPECT_EQ(authorize("hoserush://zbd/callback"), 200) << "the game's deep link";
    EXPECT_EQ(authorize("https://play.example/?from=page"), 200) << "the page behind the proxy";

    // Without the loopback entries, the listen address is still the server's own page.
    srv.Restart([](Settings& s) { s.dev_oauth_return_addresses = {"hoserush://zbd/callback"}; });
    EXPECT_EQ(authorize(srv.server().BaseUrl() + "/"), 200) << "the page at the listen address";
    // Another port on the loopback: the default list takes any port there, but the server's own
    // page is accepted only at its own address.
    EXPECT_EQ(authorize("http://localhost:1/"), 400);

    // An address that can never match stops the server at start.
    for (const char* bad : {"127.0.0.1", "http://", "http://a@b/"}) {
        // The settings point at a separate database path, so this start does not touch the one the
        // running server holds. The three entries fail for different reasons: no scheme, no host,
        // and a user name before the host, which no accepted address may carry.
        Settings s;
        s.db_path = (srv.db_path() + "-bad");
        s.dev_oauth_return_addresses = {bad};
        EXPECT_THROW(Server{s}, std::runtime_error) << bad;
    }
}

// The browser build's page comes back to itself from both of the browser's roads out: the
// login's return and the wallet connect's. Its own address is accepted, and nothing looser: not
// another scheme, port, host or path beside it.
TEST(ReturnAddresses, ThePagesOwnAddressIsAReturnOfTheLoginAndTheWalletAndNothingLooser) {
    // The first page sits at the root of its host, so any path on that host is its own. The second
    // lives under /game/, so the root of the same host is already outside, as are /gamer and a
    // path that climbs out with two dots. An address that merely mentions the page in its query
    // still belongs to the other host.
    const struct {
        const char* public_url;
        std::vector<std::pair<const char*, bool>> returns;
    } pages[] = {
        {"https://play.example",
         {{"https://play.example/", true},
          {"https://play.example/?from=page", true},
          {"https://play.example:443/index.html", true},
          {"http://play.example/", false},
          {"https://play.example:8443/", false},
          {"https://play.example.evil/", false},
          {"https://evil.example/?https://play.example/", false},
          {"https://user@play.example/", false}}},
        {"https://play.example/game/",
         {{"https://play.example/game/", true},
          {"https://play.example/game/?code=x", true},
          {"https://play.example/", false},
          {"https://play.example/gamer", false},
          {"https://play.example/game/../steal", false},
          {"http://play.example/game/", false}}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.public_url);
        const std::string public_url = page.public_url;
        // The public address is fixed when a server starts, so each page needs a server of its
        // own.
        TestServer srv([&](Settings& s) { s.public_url = public_url; });
        // Read from the running server, since the test sets no wallet key itself.
        const std::string key = srv.server().EffectiveSettings().wallet_api_key;
        auto [verifier, challenge] = PkcePair();
        (void)verifier;
        for (const auto& [address, ok] : page.returns) {
            SCOPED_TRACE(address);
            // One expectation serves both routes, so the login and the wallet connect cannot drift
            // apart in which addresses they take: 200 shows the form, 400 refuses the return.
            const int expected = ok ? 200 : 400;
            Reply login = srv.client().Send(
                "GET", "/dev/zbd/v0/oauth2/authorize?redirect_uri=" + QueryEscape(address) +
                           "&scope=user&client_id=hoserush-dev&response_type=code"
                           "&code_challenge=" +
                           challenge + "&code_challenge_method=S256&state=s");
            EXPECT_EQ(login.status, expected) << "the login's return";
            // The key given is the right one, so a 400 here can only be about the return address.
            Reply wallet = srv.client().Send("GET", "/dev/wallet/login?apiKey=" + QueryEscape(key) +
                                                        "&redirectUrl=" + QueryEscape(address));
            EXPECT_EQ(wallet.status, expected) << "the wallet connect's return";
        }
    }
}

TEST_F(StandInTest, TheTokenAndUserEndpointsNeedTheirSecrets) {
    // The code, verifier and return address are made up as well, yet the answer must be
    // invalid_client: the client's secret is judged before anything is said about the code.
    Reply wrong =
        c.Send("POST", "/dev/zbd/v0/oauth2/token",
               "grant_type=authorization_code&client_id=hoserush-dev&client_secret=guess&code=x"
               "&code_verifier=y&redirect_uri=z",
               "", "application/x-www-form-urlencoded");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json["error"], "invalid_client");
    // First with no bearer token, then with an invented one; both must get the same 401.
    EXPECT_EQ(c.Send("GET", "/dev/zbd/v0/oauth2/user").status, 401);
    EXPECT_EQ(c.Send("GET", "/dev/zbd/v0/oauth2/user", "", "made-up").status, 401);
}

TEST_F(StandInTest, SecretsNeverReachTheDatabaseInPlainText) {
    Player p = c.Login("device-1");
    // This test does redeem its code, so it keeps the verifier: the token exchange has to present
    // the value from which the challenge was derived.
    auto [verifier, challenge] = PkcePair();
    // Posting the form stands for the player pressing the login button. The answer redirects to
    // the app's address with the one-time code in its query.
    Reply grant = c.Send(
        "POST", "/dev/zbd/v0/oauth2/authorize",
        "client_id=hoserush-dev&redirect_uri=hoserush%3A%2F%2Fzbd%2Fcallback&response_type=code"
        "&code_challenge=" +
            challenge + "&code_challenge_method=S256&state=s&gamertag=g&email=g%40x.y",
        "", "application/x-www-form-urlencoded");
    std::string code = QueryValue(grant.Header("Location"), "code");
    ASSERT_FALSE(code.empty());
    // The exchange must succeed, so that the code and the verifier have really passed through the
    // server before the database is searched for them.
    ASSERT_EQ(c.Call(p, "getUserData",
                     {{"client_id", "hoserush-dev"},
                      {"code_verifier", verifier},
                      {"grant_type", "authorization_code"},
                      {"redirect_uri", "hoserush://zbd/callback"},
                      {"code", code}})["success"],
              true);
    std::string token = srv.ConnectWallet("w@x.y");
    const auto& settings = srv.server().EffectiveSettings();
    // Taken only after the login, the exchange and the wallet connect, so that whatever those
    // steps stored is in the bytes.
    std::string bytes = DatabaseBytes();
    // An empty secret would fail this check rather than slip through, because searching for an
    // empty string finds it at position 0.
    for (const std::string& secret :
         {p.ticket, verifier, code, token, settings.wallet_api_key, settings.zbd_client_secret})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << "a secret is stored in plain text";
}

TEST_F(StandInTest, TheWalletLoginReturnsItsResultToTheAppOnly) {
    const std::string key = srv.server().EffectiveSettings().wallet_api_key;
    // Neither argument is escaped here. The app's address can go into the query as it stands, and
    // callers escape a key where it may need it.
    auto login = [&](const std::string& method, const std::string& api_key,
                     const std::string& redirect) {
        return c.Send(method, "/dev/wallet/login?apiKey=" + api_key + "&redirectUrl=" + redirect,
                      "email=a%40b.c", "", "application/x-www-form-urlencoded");
    };
    Reply page = login("GET", key, "app://hoserush/connect");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(key), std::string::npos) << "the page never shows the key";
    // The key, or the game's public id (what a browser sends); nothing else.
    for (auto [api_key, known] : {std::pair<std::string, bool>{key, true},
                                  {"hoserush-dev", true},
                                  {"wrong", false},
                                  {"", false},
                                  {"hoserush-dev" + key, false}}) {
        // Names the key in the trace instead of printing its value.
        SCOPED_TRACE(api_key == key ? "the key" : api_key);
        // The last case puts the public id in front of the key: the value must match one of the
        // two as a whole, and starting with one or ending with the other is not enough.
        Reply sent = login("POST", QueryEscape(api_key), "app://hoserush/connect");
        // A wrong key is still answered by a redirect, because the return address is good. The app
        // learns the outcome from the JSON in the `result` parameter, where `success` is false and
        // `message` is text in either case.
        ASSERT_EQ(sent.status, 302);
        Json result = Json::parse(QueryValue(sent.Header("Location"), "result"));
        EXPECT_EQ(result["success"], known);
        EXPECT_TRUE(result["message"].is_string());
    }
    // Even the right key does not help with an unlisted address: there is no redirect, so the
    // result goes nowhere.
    Reply away = login("POST", key, "https://evil.example/steal");
    EXPECT_EQ(away.status, 400);
    EXPECT_TRUE(away.Header("Location").empty());
}

TEST(StandInSwitch, WithoutAPublicIdTheWalletLoginTakesTheKeyAlone) {
    // With the id cleared, an empty key in the request would equal the empty id. The last case
    // below makes sure that an unset id matches nothing, not even an empty key.
    TestServer srv([](Settings& s) { s.wallet_app_id.clear(); });
    const std::string key = srv.server().EffectiveSettings().wallet_api_key;
    for (auto [api_key, known] :
         {std::pair<std::string, bool>{key, true}, {"hoserush-dev", false}, {"", false}}) {
        Reply sent = srv.client().Send("POST",
                                       "/dev/wallet/login?apiKey=" + QueryEscape(api_key) +
                                           "&redirectUrl=app://hoserush/connect",
                                       "email=a%40b.c", "", "application/x-www-form-urlencoded");
        ASSERT_EQ(sent.status, 302);
        EXPECT_EQ(Json::parse(QueryValue(sent.Header("Location"), "result"))["success"], known)
            << (api_key == key ? "the key" : api_key);
    }
}

TEST_F(StandInTest, TheWalletApiChecksKeyAndTokenAndCreditsADepositOnce) {
    std::string token = srv.ConnectWallet("w@x.y");
    const std::string key = srv.server().EffectiveSettings().wallet_api_key;
    // Uses the HTTP client directly because these calls need an X-Api-Key header beside the bearer
    // token, and each is left out in turn.
    HttpTestClient wallet("127.0.0.1", srv.port());
    Headers good{{"X-Api-Key", key}, {"Authorization", "Bearer " + token}};
    const std::string deposit = R"({"symbol": "BTC", "amount": 7, "reference": "r-1"})";
    auto no_key = wallet.Post("/dev/wallet/api/v1/deposits", {{"Authorization", "Bearer " + token}},
                              deposit, "application/json");
    // The statuses tell the two faults apart: 403 for a missing service key, 401 for a missing
    // user token.
    EXPECT_EQ(no_key->status, 403);
    auto no_token = wallet.Post("/dev/wallet/api/v1/deposits", {{"X-Api-Key", key}}, deposit,
                                "application/json");
    EXPECT_EQ(no_token->status, 401);
    // Both rounds send reference r-1 with amount 7. The second must also answer 200, so a client
    // may retry after a lost reply, and the balance must stay 7 where a second credit would make
    // it 14.
    for (int i = 0; i < 2; ++i) {
        auto r = wallet.Post("/dev/wallet/api/v1/deposits", good, deposit, "application/json");
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(Json::parse(r->body)["data"]["balance"], 7)
            << "a repeated reference is not paid twice";
    }
    // The reference is new, so the refusal is about the negative amount and not about a repeat.
    auto bad =
        wallet.Post("/dev/wallet/api/v1/deposits", good,
                    R"({"symbol": "BTC", "amount": -7, "reference": "r-2"})", "application/json");
    EXPECT_EQ(bad->status, 400);
    // The account is named by the address the wallet was connected with, which shows that the
    // token leads back to its own user.
    auto account = wallet.Get("/dev/wallet/api/v1/account", good);
    EXPECT_EQ(Json::parse(account->body)["data"]["account"], "w@x.y");
}

TEST(StandInSwitch, ARealServiceSetTurnsItsStandInOff) {
    // Each service gets both its address and its secret, because a server given the address alone
    // refuses to start, as the end of this test checks for the login service.
    TestServer srv([](Settings& s) {
        s.zbd_base_url = "https://zbd.invalid/";
        s.zbd_client_secret = "issued-secret";
        s.wallet_base_url = "https://wallet.invalid/";
        s.wallet_api_key = "issued-key";
    });
    EXPECT_EQ(srv.client().Send("GET", "/dev/zbd/v0/oauth2/authorize").status, 404);
    // The request carries the configured key, so the 404 means the route is gone and not that the
    // key was refused.
    EXPECT_EQ(srv.client()
                  .Send("GET", "/dev/wallet/login?apiKey=issued-key&redirectUrl=app://x/connect")
                  .status,
              404);
    EXPECT_EQ(srv.client().Send("GET", "/api/ip").status, 200);
    // A real service without its secret is refused at start.
    TempDir dir;
    Settings bad;
    bad.db_path = (dir.path() / "x.db").string();
    bad.zbd_base_url = "https://zbd.invalid/";
    // The constructor is expected to throw. ADD_FAILURE runs only if the server was built, and the
    // message must mention the secret so that the operator knows which setting to supply.
    try {
        Server refused(bad);
        ADD_FAILURE() << "started without the client secret";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}

// The game opens the server's login entry; the entry sends the browser to the page that links the
// account, ZEBEDEE's own once it is set, with the game's fields untouched.
TEST(LoginEntry, SendsThePlayerToTheLoginOfTheServiceInUse) {
    // The state holds an encoded ampersand. If the entry decoded the fields and did not encode
    // them again, s%26t would become s&t and the state would be cut short to s.
    const std::string fields =
        "?redirect_uri=hoserush%3A%2F%2Fzbd%2Fcallback&scope=user"
        "&client_id=hoserush-dev&state=s%26t";
    struct Case {
        std::string zbd_base_url;
        std::string location;
    };
    // With no service set the Location is a path on this same server. With one set, the configured
    // address ends in a slash and the path begins with one, and the two must be joined by a single
    // slash.
    for (const Case& c :
         {Case{"", "/dev/zbd/v0/oauth2/authorize" + fields},
          Case{"https://api.zebedee.io/", "https://api.zebedee.io/v0/oauth2/authorize" + fields}}) {
        TestServer srv([&](Settings& s) {
            s.zbd_base_url = c.zbd_base_url;
            // A server with the service's address but no client secret would not start, so the
            // secret is set only in the second case.
            if (!c.zbd_base_url.empty()) s.zbd_client_secret = "issued-secret";
        });
        // Raw bytes, so that no client re-encodes the fields on the way.
        RawConnection raw(srv.port());
        ASSERT_TRUE(raw.Send(Get("/login/zbd/v0/oauth2/authorize" + fields)));
        auto entry = raw.Read();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, 302) << c.zbd_base_url;
        EXPECT_EQ(entry->headers["location"], c.location);
        // The entry only forwards a browser's GET; other methods such as this POST get 405.
        EXPECT_EQ(srv.client().Send("POST", "/login/zbd/v0/oauth2/authorize", "").status, 405);
    }
}

}  // namespace
}  // namespace hrtest
