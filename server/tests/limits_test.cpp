// Flood limits over HTTP (logins and created accounts per address, calls per player, directory
// writes per address) and the realtime directory that only its owner reads and writes. The clock
// stands still unless a test moves it, so every bucket refills exactly when told.
#include <gtest/gtest.h>

#include "config.hpp"
#include "rate_limit.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using hoserush::server::RateLimit;

// One request from a chosen loopback address (127.0.0.2 is a second peer on the same machine).
Reply SendFrom(int port, const std::string& source, const std::string& method,
               const std::string& path, const std::string& body = "",
               const std::string& ticket = "", Headers headers = {}) {
    HttpTestClient http("127.0.0.1", port);
    http.SetLocalAddress(source);
    // An empty ticket leaves the Authorization header out altogether, which is how callers test a
    // request without credentials.
    if (!ticket.empty()) headers.emplace("Authorization", "Bearer " + ticket);
    return ReplyOf(http.Send(method, path, headers, body, "application/json"));
}

// With create false an unknown id is answered 404 instead of getting a new account, so a test can
// log in without touching the account limit.
std::string LoginBody(const std::string& custom_id, bool create = true) {
    return Json{{"custom_id", custom_id}, {"create_account", create}}.dump();
}

Reply LoginFrom(int port, const std::string& source, const std::string& custom_id,
                bool create = true, Headers headers = {}) {
    // The empty string before the headers is the ticket: a login carries none, so it cannot count
    // against a player.
    return SendFrom(port, source, "POST", "/v1/login/custom-id", LoginBody(custom_id, create), "",
                    std::move(headers));
}

// A refusal by a limit: 429, the usual error body, and the whole seconds until it serves again.
void ExpectLimited(const Reply& r, int retry_after, const std::string& context = "") {
    EXPECT_EQ(r.status, 429) << context << " " << r.body << r.error;
    EXPECT_EQ(r.json["error"], "rate_limited") << context;
    EXPECT_TRUE(r.json["message"].is_string()) << context;
    // The header is compared as exact text. Waits shorter than a second are rounded up, so a
    // bucket that refills in 200 ms must say "1", not "0".
    EXPECT_EQ(r.Header("Retry-After"), std::to_string(retry_after)) << context;
}

// With the clock standing still nothing refills, so it is the burst of 100000 that keeps this
// limit out of a test's way.
const RateLimit kPlenty{100000, std::chrono::seconds(1), 100000};

// Every limit plenty, so that a test meets only the one it sets.
void Plenty(Settings& s) {
    // Call this first in a settings lambda and set the limit under test afterwards, or it is
    // overwritten. The two operator limits are not touched here, so a test about them sets them
    // itself.
    s.limits.logins_per_address = kPlenty;
    s.limits.accounts_per_address = kPlenty;
    s.limits.calls_per_player = kPlenty;
    s.limits.directory_writes_per_address = kPlenty;
}

TEST(LoginLimit, RefusesAnAddressPastItsBurstUntilATokenIsBack) {
    TestServer srv([](Settings& s) {
        Plenty(s);
        // The wait for one token is the period divided by the count, 60 s / 3 = 20 s; the last
        // number is the burst, the most a bucket holds.
        s.limits.logins_per_address = {3, 1min, 3};  // a token every 20 s
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LoginFrom(srv.port(), "127.0.0.1", "device-" + std::to_string(i)).status, 200);
    // The bucket is keyed by address, not by device: device-0 has an account and logged in before,
    // yet it is refused because the three logins emptied the bucket.
    ExpectLimited(LoginFrom(srv.port(), "127.0.0.1", "device-0"), 20);
    // Malformed logins count too: the flood is refused before its body is read.
    ExpectLimited(SendFrom(srv.port(), "127.0.0.1", "POST", "/v1/login/custom-id", "{"), 20);
    // The client cannot pick its own key: a forwarded-for header is not trusted.
    ExpectLimited(
        LoginFrom(srv.port(), "127.0.0.1", "device-0", true, {{"X-Forwarded-For", "198.51.100.9"}}),
        20, "forwarded");
    EXPECT_EQ(LoginFrom(srv.port(), "127.0.0.2", "device-0").status, 200) << "another address";

    // After 19 of 20 seconds the bucket holds 0.95 of a token, which is not enough, so one second
    // is left. This also shows that the refusals above did not push the refill back.
    srv.clock().Advance(19s);
    ExpectLimited(LoginFrom(srv.port(), "127.0.0.1", "device-0"), 1);
    srv.clock().Advance(1s);
    EXPECT_EQ(LoginFrom(srv.port(), "127.0.0.1", "device-0").status, 200);
    ExpectLimited(LoginFrom(srv.port(), "127.0.0.1", "device-0"), 20, "one token came back");
    // An hour would be worth 180 tokens, but the burst caps the bucket at 3, which is what the
    // loop spends.
    srv.clock().Advance(1h);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LoginFrom(srv.port(), "127.0.0.1", "device-0").status, 200) << "refilled " << i;
}

// Follows the account bucket through logins that must not take a token and those that must. The
// login limit is plenty, so a 429 here can come from the account limit alone.
TEST(AccountLimit, CountsOnlyAccountsThatAreCreated) {
    TestServer srv([](Settings& s) {
        Plenty(s);
        s.limits.accounts_per_address = {2, 1min, 2};  // a token every 30 s
    });
    const int port = srv.port();
    // Takes the first of the two tokens; "second" below takes the other, with the logins in
    // between costing nothing.
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", "old").status, 200);
    // Returning players log in with create_account true as well; none of that counts.
    for (int i = 0; i < 5; ++i) {
        Reply again = LoginFrom(port, "127.0.0.1", "old");
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(again.json["newly_created"], false);
    }
    // Nothing is created for an unknown id when create is false, so this 404 takes no token
    // either.
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", "unknown", false).status, 404);
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", "second").status, 200);

    ExpectLimited(LoginFrom(port, "127.0.0.1", "third"), 30);
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players"), 2) << "the refused account is not made";
    // The bucket is empty now, yet the answer is 404 and not 429: the limit is applied only where
    // an account would really be made.
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", "third", false).status, 404);
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", "old").status, 200) << "existing accounts still log in";
    // The same id that was refused above is created from the second address, which makes it the
    // third row in players.
    EXPECT_EQ(LoginFrom(port, "127.0.0.2", "third").status, 200) << "another address";

    // Thirty seconds bring back exactly one token, which "fourth" takes, so "fifth" has to wait
    // the full 30 s again.
    srv.clock().Advance(30s);
    EXPECT_EQ(LoginFrom(port, "127.0.0.1", "fourth").status, 200);
    ExpectLimited(LoginFrom(port, "127.0.0.1", "fifth"), 30, "the refusals took no token");
    // The four are old, second, third (made from the other address) and fourth.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players"), 4);
}

// Runs on the default settings on purpose: the burst of 20 and the 6 s wait (60 s / 10) are the
// defaults themselves, so changing those means changing this test.
TEST(AccountLimit, TheDefaultStopsAnAccountFloodFromOneAddress) {
    TestServer srv;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(LoginFrom(srv.port(), "127.0.0.1", "flood-" + std::to_string(i)).status, 200);
    ExpectLimited(LoginFrom(srv.port(), "127.0.0.1", "flood-20"), 6);  // ten a minute
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM players"), 20);
}

// Requests handed straight to Handle have no peer address to count. Each address limit is set to
// one token an hour, so a second in-process request would fail if it were counted.
TEST(AddressLimits, DoNotApplyToTheEmbeddingGameInProcess) {
    TestServer srv([](Settings& s) {
        s.limits.logins_per_address = {1, 1h, 1};
        s.limits.accounts_per_address = {1, 1h, 1};
        s.limits.directory_writes_per_address = {1, 1h, 1};
        // Opens the directory so that the PUT below needs no ticket, which leaves the write limit
        // as the one thing that could refuse it.
        s.limits.dev_open_directory = true;
    });
    for (int i = 0; i < 5; ++i) {
        auto login = srv.server().Handle(
            {"POST", "/v1/login/custom-id", {}, LoginBody("local-" + std::to_string(i))});
        EXPECT_EQ(login.status, 200) << login.body;
        auto put = srv.server().Handle({"PUT", "/rtdb/local.json", {}, "{}"});
        EXPECT_EQ(put.status, 200) << put.body;
    }
    // The first login over HTTP still finds its token, so the five in-process logins took nothing
    // from this address; the next one must wait the whole hour.
    EXPECT_EQ(LoginFrom(srv.port(), "127.0.0.1", "remote-1").status, 200);
    ExpectLimited(LoginFrom(srv.port(), "127.0.0.1", "remote-2"), 3600);
}

TEST(CallLimit, CountsEveryCallWithATicketPerPlayer) {
    TestServer srv([](Settings& s) {
        Plenty(s);
        s.limits.calls_per_player = {5, 1s, 5};  // a token every 200 ms
    });
    Client& c = srv.client();
    Player a = c.Login("a"), b = c.Login("b");
    ASSERT_EQ(c.Call(a, "GetBalance", {{"symbol", "BTC"}})["success"], true);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", a.ticket).status, 200);
    EXPECT_EQ(c.Send("GET", "/v1/inventory", "", a.ticket).status, 200);
    // Another address does not give the player fresh tokens, nor does an in-process call.
    EXPECT_EQ(SendFrom(srv.port(), "127.0.0.2", "GET", "/v1/account", "", a.ticket).status, 200);
    // Unlike the address limits, the player limit holds in process too, because its key comes from
    // the ticket and not from the connection.
    auto local = srv.server().Handle(
        {"GET", "/v1/account", {{"Authorization", "Bearer " + a.ticket}}, "", ""});
    EXPECT_EQ(local.status, 200);
    // The sixth call is refused on both addresses alike. The real wait is 200 ms, which
    // Retry-After gives as 1.
    ExpectLimited(c.CallRaw(a, "GetBalance", R"({"args": {"symbol": "BTC"}})"), 1);
    ExpectLimited(SendFrom(srv.port(), "127.0.0.2", "GET", "/v1/account", "", a.ticket), 1);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", b.ticket).status, 200) << "another player";
    // Without a valid ticket there is no player to count: the answer stays 401.
    EXPECT_EQ(c.Send("GET", "/v1/account", "", "no-such-ticket").status, 401);

    // One token's worth of time serves one call and no more; the full second after it refills all
    // five.
    srv.clock().Advance(200ms);
    EXPECT_EQ(c.Send("GET", "/v1/account", "", a.ticket).status, 200);
    ExpectLimited(c.Send("GET", "/v1/account", "", a.ticket), 1);
    srv.clock().Advance(1s);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c.Send("GET", "/v1/account", "", a.ticket).status, 200) << "refilled " << i;
}

// The verifiers' claims, as hoserush-verify sends them.
Reply ClaimFrom(int port, const std::string& source, const std::string& key) {
    // The operator key travels in the same Authorization header as a player's ticket. These tests
    // store no runs, so a claim with the right key finds nothing and is answered 204.
    return SendFrom(port, source, "POST", "/v1/verifier/claim",
                    R"({"build":"test-build","verifier":"box-1"})", key);
}

TEST(OperatorLimit, WrongKeysFromTheVerifiersAddressNeverLockTheRightKeyOut) {
    TestServer srv([](Settings& s) { s.admin_key_sha256 = kAdminKeySha256; });
    // A flood of guesses from the verifiers' own address: a few are answered, then refused.
    int unauthorized = 0;
    // Each guess is a different key, so a bucket kept per key would never run dry; the count below
    // holds only if wrong keys are counted by address.
    for (int i = 0; i < 300; ++i) {
        Reply r = ClaimFrom(srv.port(), "127.0.0.1", "guess-" + std::to_string(i));
        if (r.status == 401)
            ++unauthorized;
        else
            ExpectLimited(r, 6, "guess " + std::to_string(i));  // ten a minute
    }
    // The number is exact because the clock stands still: however long the 300 requests take,
    // nothing refills, and the other 280 are refused.
    EXPECT_EQ(unauthorized, 20) << "the default burst of wrong keys";
    // Logins from the same address use up their own limit, not the operator's.
    for (int i = 0; i < 130; ++i) LoginFrom(srv.port(), "127.0.0.1", "device-" + std::to_string(i));
    // The verifiers with the right key: far past the 120 the login limit gave them before.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(ClaimFrom(srv.port(), "127.0.0.1", kAdminKey).status, 204) << "claim " << i;
    EXPECT_EQ(SendFrom(srv.port(), "127.0.0.1", "GET", "/metrics", "", kAdminKey).status, 200);
}

TEST(OperatorLimit, TheRightKeyAndWrongOnesHaveBucketsOfTheirOwnPerAddress) {
    TestServer srv([](Settings& s) {
        Plenty(s);
        s.admin_key_sha256 = kAdminKeySha256;
        // The different rates tell the buckets apart in the answers: a wait of 15 s at first
        // belongs to the right key's bucket, 30 s to that of the wrong keys.
        s.limits.operator_calls_per_address = {4, 1min, 4};     // a token every 15 s
        s.limits.operator_failures_per_address = {2, 1min, 2};  // a token every 30 s
    });
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ClaimFrom(srv.port(), "127.0.0.1", "wrong").status, 401);
    ExpectLimited(ClaimFrom(srv.port(), "127.0.0.1", "wrong"), 30, "wrong key");
    // A request without the header draws on the same failure bucket, so leaving the key out is no
    // way around the limit.
    ExpectLimited(ClaimFrom(srv.port(), "127.0.0.1", ""), 30, "no key is a wrong key");
    EXPECT_EQ(ClaimFrom(srv.port(), "127.0.0.2", "wrong").status, 401) << "another address";
    // The failure bucket of this address is empty at this point, and still the right key gets its
    // full burst of 4.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ClaimFrom(srv.port(), "127.0.0.1", kAdminKey).status, 204) << "right key " << i;
    ExpectLimited(ClaimFrom(srv.port(), "127.0.0.1", kAdminKey), 15, "the right key's own limit");
    ExpectLimited(SendFrom(srv.port(), "127.0.0.1", "GET", "/metrics", "", kAdminKey), 15,
                  "scrapes share it");
    EXPECT_EQ(ClaimFrom(srv.port(), "127.0.0.2", kAdminKey).status, 204) << "another address";
    // The right key's bucket gains a whole token in 15 s, the failure bucket just half of one. A
    // wrong key therefore has 15 s still to wait, and the success in between does not reset it.
    srv.clock().Advance(15s);
    EXPECT_EQ(ClaimFrom(srv.port(), "127.0.0.1", kAdminKey).status, 204);
    ExpectLimited(ClaimFrom(srv.port(), "127.0.0.1", "wrong"), 15, "guessing stays slow");
}

// Two linked players ("blaze" and "ember") and one without a link.
class DirectoryTest : public ::testing::Test {
protected:
    // Derived fixtures pass their settings through tweak, which must reach the server before it
    // starts. The three logins and two links below then run under those settings, so a tweak has
    // to leave room for them.
    explicit DirectoryTest(std::function<void(Settings&)> tweak = {}) : srv(tweak) {
        blaze = c.Login("blaze-device");
        ember = c.Login("ember-device");
        loner = c.Login("loner-device");
        // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot
        // be used in a constructor.
        EXPECT_EQ(srv.LinkZebedee(blaze, "blaze")["success"], true);
        EXPECT_EQ(srv.LinkZebedee(ember, "ember")["success"], true);
    }
    static constexpr const char* kRecord = R"({"GamerTag":"blaze","Email":"blaze@x.y"})";
    TestServer srv;
    // Must stay below srv: members are initialised in the order they are declared, and this
    // reference is taken from the running server.
    Client& c = srv.client();
    Player blaze, ember, loner;
};

TEST_F(DirectoryTest, OnlyTheOwnerOfTheLinkedTagReadsAndWrites) {
    Reply put = c.Send("PUT", "/rtdb/blaze.json", kRecord, blaze.ticket);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json["Email"], "blaze@x.y");
    EXPECT_EQ(c.Send("GET", "/rtdb/blaze.json", "", blaze.ticket).json["Email"], "blaze@x.y");
    // The owner of a tag without a record gets the JSON value null as the body, not an error.
    EXPECT_EQ(c.Send("GET", "/rtdb/ember.json", "", ember.ticket).body, "null");

    struct Case {
        const char* who;
        std::string ticket;
        int status;
    };
    // 401 stands for a request that names no known player, 403 for a known player who does not own
    // the tag.
    const Case cases[] = {{"no ticket", "", 401},
                          {"unknown ticket", "not-a-ticket", 401},
                          {"another linked player", ember.ticket, 403},
                          {"a player without a link", loner.ticket, 403}};
    // The write comes before the read, so a write that slipped through would show up in the
    // owner's own read after the loop.
    for (const Case& k : cases) {
        Reply w = c.Send("PUT", "/rtdb/blaze.json", R"({"Email":"thief@x.y"})", k.ticket);
        EXPECT_EQ(w.status, k.status) << k.who << ": " << w.body;
        EXPECT_TRUE(w.json["error"].is_string()) << k.who;
        Reply r = c.Send("GET", "/rtdb/blaze.json", "", k.ticket);
        EXPECT_EQ(r.status, k.status) << k.who;
        // Searches the raw body instead of a JSON field, so the address may not appear in the
        // error text either.
        EXPECT_EQ(r.body.find("blaze@x.y"), std::string::npos) << k.who << " read the e-mail";
    }
    EXPECT_EQ(c.Send("GET", "/rtdb/blaze.json", "", blaze.ticket).json["Email"], "blaze@x.y");
    // The tag is a key: a path that escapes is no player's tag.
    EXPECT_EQ(c.Send("PUT", "/rtdb/..%2Fblaze.json", kRecord, blaze.ticket).status, 403);
    // The tag is matched with its case: Blaze is not the linked blaze and gets 403.
    EXPECT_EQ(c.Send("PUT", "/rtdb/Blaze.json", kRecord, blaze.ticket).status, 403);
    // One row means that none of the refused writes left a record under another key.
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM directory"), 1);
}

TEST_F(DirectoryTest, ARecordPastTheSizeCapIsRefused) {
    const std::size_t cap = Settings{}.limits.directory_max_bytes;
    auto record = [](std::size_t bytes) {
        std::string head = R"({"GamerTag":"blaze","Email":")", tail = "\"}";
        // Pads the e-mail until the whole body is exactly the asked size: head and tail take 31
        // bytes, so 512 would need 481 letters. Sizes below 31 must not be passed, as the unsigned
        // subtraction would wrap around.
        return head + std::string(bytes - head.size() - tail.size(), 'e') + tail;
    };
    // The cap is inclusive: a body of exactly that many bytes is stored, one byte more is refused.
    EXPECT_EQ(c.Send("PUT", "/rtdb/blaze.json", record(cap), blaze.ticket).status, 200);
    Reply big = c.Send("PUT", "/rtdb/blaze.json", record(cap + 1), blaze.ticket);
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json["error"], "payload_too_large");
    // Also without a ticket the size is refused before anything is looked up.
    EXPECT_EQ(c.Send("PUT", "/rtdb/blaze.json", record(cap + 1)).status, 413);
    // The stored record is still the one of cap bytes, so the refused write did not replace or cut
    // it.
    EXPECT_EQ(c.Send("GET", "/rtdb/blaze.json", "", blaze.ticket).body.size(), cap);
}

class DirectoryWriteLimitTest : public DirectoryTest {
protected:
    // Plenty must run before the write limit is set, since it sets that one too. The set-up in the
    // base class makes no directory write, so each test starts with both tokens.
    DirectoryWriteLimitTest()
        : DirectoryTest([](Settings& s) {
              Plenty(s);
              s.limits.directory_writes_per_address = {2, 1min, 2};  // a token every 30 s
          }) {}
};

TEST_F(DirectoryWriteLimitTest, RefusesAnAddressPastItsBurstUntilATokenIsBack) {
    const int port = srv.port();
    auto put = [&](const std::string& source, const std::string& ticket) {
        return SendFrom(port, source, "PUT", "/rtdb/blaze.json", kRecord, ticket);
    };
    // This write and the one without a ticket take the two tokens, although just the first of them
    // stores anything.
    EXPECT_EQ(put("127.0.0.1", blaze.ticket).status, 200);
    EXPECT_EQ(put("127.0.0.1", "").status, 401) << "a write without a ticket still counts";
    ExpectLimited(put("127.0.0.1", blaze.ticket), 30);
    // An empty ticket was answered 401 a moment ago and is 429 now, which shows that the bucket is
    // checked before the ticket.
    ExpectLimited(put("127.0.0.1", ""), 30, "refused before the ticket is looked at");
    EXPECT_EQ(SendFrom(port, "127.0.0.1", "GET", "/rtdb/blaze.json", "", blaze.ticket).status, 200)
        << "reads are not writes";
    EXPECT_EQ(put("127.0.0.2", blaze.ticket).status, 200) << "another address";
    srv.clock().Advance(30s);
    EXPECT_EQ(put("127.0.0.1", blaze.ticket).status, 200);
    ExpectLimited(put("127.0.0.1", blaze.ticket), 30);
}

class OpenDirectoryTest : public DirectoryTest {
protected:
    OpenDirectoryTest() : DirectoryTest([](Settings& s) { s.limits.dev_open_directory = true; }) {}
};

TEST_F(OpenDirectoryTest, AnyoneReadsAndWritesButTheSizeCapHolds) {
    EXPECT_EQ(c.Send("PUT", "/rtdb/blaze.json", kRecord).status, 200);
    // Ember's ticket does not own this tag, yet the write replaces the record: in this mode
    // ownership is not checked.
    EXPECT_EQ(c.Send("PUT", "/rtdb/blaze.json", R"({"Email":"e@x.y"})", ember.ticket).status, 200);
    EXPECT_EQ(c.Send("GET", "/rtdb/blaze.json").json["Email"], "e@x.y");
    // Replacing the first and last space by quotes keeps the length at one byte over the cap and
    // makes the body a valid JSON string, so the 413 is about size and not about syntax.
    std::string big(Settings{}.limits.directory_max_bytes + 1, ' ');
    big.front() = '"';
    big.back() = '"';
    EXPECT_EQ(c.Send("PUT", "/rtdb/blaze.json", big).status, 413);
}

TEST(RateLimiter, AFullTableDropsBucketsFullAgainFirstAndNeverGrows) {
    hoserush::server::RateLimiter limiter(1600);
    const TimePoint t0 = At("2025-03-05T10:00:00Z");
    const RateLimit hourly{1, 1h, 1}, per_minute{1, 1min, 1};
    // Empties a bucket that takes an hour to refill. It is the one the table must not forget,
    // because a forgotten key starts again with a full bucket.
    ASSERT_TRUE(limiter.Take("drained", hourly, t0).served);
    for (int i = 0; i < 1000; ++i) limiter.Take("early-" + std::to_string(i), per_minute, t0);
    // A minute on the early buckets are full again; a flood of new keys replaces them and then
    // evicts its own, which are closer to full than the drained one.
    const TimePoint later = t0 + 61s;
    // With 1001 buckets in place, 100000 new keys far exceed the 1600 allowed. A flood bucket is
    // 60 s from full and the drained one 3539 s, so the flood's own buckets are the ones to drop.
    for (int i = 0; i < 100000; ++i) limiter.Take("flood-" + std::to_string(i), per_minute, later);
    EXPECT_LE(limiter.Size(), 1600u);
    auto again = limiter.Take("drained", hourly, later);
    EXPECT_FALSE(again.served) << "a drained bucket survived the flood";
    // The wait continues from the first Take, 3600 - 61 = 3539 s; a full 3600 would mean the
    // bucket had been started anew.
    EXPECT_EQ(hoserush::server::RetryAfterSeconds(again.retry_after), 3600 - 61);
}

TEST(RateLimiter, GivesBackAndSurvivesAClockSetBack) {
    hoserush::server::RateLimiter limiter;
    const TimePoint t0 = At("2025-03-05T10:00:00Z");
    const RateLimit limit{2, 1min, 2};
    EXPECT_TRUE(limiter.Take("k", limit, t0).served);
    EXPECT_TRUE(limiter.Take("k", limit, t0).served);
    EXPECT_FALSE(limiter.Take("k", limit, t0).served);
    // Give puts one token back into the empty bucket, so exactly one more Take is served at the
    // same instant.
    limiter.Give("k", limit, t0);
    EXPECT_TRUE(limiter.Take("k", limit, t0).served);
    // A clock set back a day leaves the bucket empty, not a day in debt.
    auto back = limiter.Take("k", limit, t0 - 24h);
    EXPECT_FALSE(back.served);
    // The wait is that of a single token, 60 s / 2 = 30 s. Counting the negative time as lost
    // tokens would have added the whole day to it.
    EXPECT_EQ(hoserush::server::RetryAfterSeconds(back.retry_after), 30);
    // The key's bucket was empty just now, but a limit with count 0 serves without regard to what
    // is stored.
    EXPECT_TRUE(limiter.Take("k", {}, t0).served) << "count 0 is no limit";
}

TEST(RateLimitText, AddressKeysAndSettingsParse) {
    using hoserush::server::AddressKey;
    EXPECT_EQ(AddressKey("127.0.0.2"), "127.0.0.2");
    // An IPv4 address written in its IPv6-mapped form gives the plain IPv4 key, so one client has
    // one bucket whichever form the socket reports.
    EXPECT_EQ(AddressKey("::ffff:198.51.100.7"), "198.51.100.7");
    EXPECT_EQ(AddressKey("2001:db8:1:2:aaaa::1"), AddressKey("2001:db8:1:2:bbbb::9"))
        << "one subscriber's /64 is one key";
    // The fourth group still belongs to the /64, so 2 and 3 there are different networks and get
    // different keys.
    EXPECT_NE(AddressKey("2001:db8:1:2::1"), AddressKey("2001:db8:1:3::1"));
    EXPECT_EQ(AddressKey(""), "");

    struct Case {
        const char* text;
        // nullopt marks a text that must be refused, which differs from RateLimit{}, the valid
        // setting for no limit.
        std::optional<RateLimit> limit;
        const char* formatted;  // how the help shows it
    };
    // Without a burst the count is used for it, so "20/s" is shown as "20/s:20". "off" and a bare
    // "0" switch the limit off, while "0/min" is refused.
    const Case cases[] = {{"60/min:120", RateLimit{60, 1min, 120}, "60/min:120"},
                          {"20/s", RateLimit{20, 1s, 20}, "20/s:20"},
                          {"5/h:1", RateLimit{5, 1h, 1}, "5/h:1"},
                          {"off", RateLimit{}, "off"},
                          {"0", RateLimit{}, "off"},
                          {"60", std::nullopt, ""},
                          {"60/day", std::nullopt, ""},
                          {"0/min", std::nullopt, ""},
                          {"-1/s", std::nullopt, ""},
                          {"5/min:0", std::nullopt, ""},
                          {"5/min:", std::nullopt, ""},
                          {"x/min", std::nullopt, ""}};
    for (const Case& k : cases) {
        auto parsed = hoserush::server::ParseRateLimit(k.text);
        // ASSERT, because the lines below dereference both optionals and rely on the two being set
        // together.
        ASSERT_EQ(parsed.has_value(), k.limit.has_value()) << k.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->count, k.limit->count) << k.text;
        EXPECT_EQ(parsed->per, k.limit->per) << k.text;
        EXPECT_EQ(parsed->burst, k.limit->burst) << k.text;
        EXPECT_EQ(hoserush::server::FormatRateLimit(*parsed), k.formatted);
    }
}

TEST(RateLimitSettings, CommandLineFillsTheLimitsAndRefusesBadOnes) {
    auto parsed = hoserush::server::ParseCommandLine(
        {"hoserush-server", "--db", "x.db", "--login-limit", "5/min:9", "--call-limit", "off",
         "--directory-max-bytes", "512", "--dev-open-directory", "--operator-limit", "50/s:70",
         "--operator-failure-limit", "3/h"});
    // A set exit_code means that the command line ended the run, as the bad one below does; then
    // the settings are not to be used.
    ASSERT_FALSE(parsed.exit_code) << parsed.output;
    const auto& l = parsed.settings.limits;
    EXPECT_EQ(l.logins_per_address.count, 5);
    EXPECT_EQ(l.logins_per_address.burst, 9);
    EXPECT_EQ(l.calls_per_player.count, 0);
    // --account-limit was not given, so the default must come through untouched by the options
    // around it.
    EXPECT_EQ(l.accounts_per_address.count, Settings{}.limits.accounts_per_address.count);
    EXPECT_EQ(l.directory_max_bytes, 512u);
    EXPECT_TRUE(l.dev_open_directory);
    EXPECT_EQ(l.operator_calls_per_address.count, 50);
    EXPECT_EQ(l.operator_calls_per_address.burst, 70);
    EXPECT_EQ(l.operator_failures_per_address.per, 1h);
    // "3/h" names no burst, so the burst equals the count.
    EXPECT_EQ(l.operator_failures_per_address.burst, 3);
    auto bad = hoserush::server::ParseCommandLine(
        {"hoserush-server", "--db", "x.db", "--account-limit", "lots"});
    // Tests that the optional is set before reading it; the message must also name the option at
    // fault.
    EXPECT_TRUE(bad.exit_code && *bad.exit_code != 0);
    EXPECT_NE(bad.output.find("--account-limit"), std::string::npos) << bad.output;

    // Settings filled in by code never pass through the option parser, which refuses a burst of 0
    // itself, so the Server constructor has to check the limits as well.
    Settings settings;
    TempDir dir;
    settings.db_path = (dir.path() / "x.db").string();
    settings.limits.calls_per_player = {5, 1s, 0};
    EXPECT_THROW(Server{settings}, std::runtime_error) << "a burst of 0 serves nobody";
}

}  // namespace
}  // namespace hrtest
