// Hostile bodies on every route that reads one: nested as deep as the route's size limit allows,
// or holding numbers no double holds. Each is the client's fault: 400 with a one-line reason,
// the server alive for the next request, and its log lines short and free of the body.
#include <gtest/gtest.h>

#include <map>

#include "api/routes.hpp"
#include "api/runs.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

// One request of the route table: where it goes and what it needs to get as far as its body.
struct BodyRoute {
    // A single method; Routes() splits the table's method list into one record for each.
    std::string method;
    std::string target;
    // Whatever credential the case needs: a player's ticket, the admin key on the verifier routes
    // or the wallet token on the deposit route. It stays empty where the case names none.
    std::string ticket;  // Authorization: Bearer
    Headers headers;
    // A body that reads JSON: the hostile value goes between `head` and `tail`, the rest of it
    // well-formed; `reason_at` is where the error answer says why.
    bool json = false;
    // head + value + tail is one JSON object, so the value in the middle is the only thing wrong
    // with the body. For the login route, a value of 1 would give {"custom_id":"d","x":1}.
    std::string head, tail;
    // The field differs by route: the two token routes report under error_description, the other
    // JSON cases under message.
    const char* reason_at = "message";
    // Filled in at the end of Routes(), after the rest of the record; the nesting test works out
    // its depth from it.
    std::size_t limit = 0;  // the largest body the route takes
};

// Routes() builds the requests and the tests send them through Send(), calling ExpectAlive() after
// each route. One server and one client serve a whole test, so damage done by one body would show
// in the requests that follow.
class BodiesTest : public ::testing::Test {
protected:
    // The tests send several requests for each route and then a burst of 50 from one client. With
    // ordinary burst limits some would be turned away for their number, not for their body, and
    // the expected 400 would not appear. The admin key hash lets kAdminKey through on the verifier
    // routes.
    static void Base(Settings& s) {
        s.admin_key_sha256 = kAdminKeySha256;
        s.limits.calls_per_player.burst = 10'000;
        s.limits.logins_per_address.burst = 10'000;
        s.limits.directory_writes_per_address.burst = 10'000;
        s.limits.dev_open_directory = true;
    }
    // Declared before srv because the server logs into its sink. Members are destroyed in reverse
    // order, so the log outlives the server that writes to it.
    LogLines log;
    TestServer srv{[this](Settings& s) {
        Base(s);
        s.log = log.Sink();
    }};
    // Bound to the client inside srv, so it has to be declared after it.
    Client& c = srv.client();

    // Every method of every route in the router's table. Each route that reads JSON has its
    // case here (a route added without one fails the test); any other gets a plain target.
    std::vector<BodyRoute> Routes() {
        using hoserush::server::BodyKind;
        // Read from the running server, not from Base(), so the body limits and the wallet's API
        // key are the ones in force.
        const Settings& s = srv.server().EffectiveSettings();
        Player p = c.Login("device-1");
        // A run that exists, for the upload and verifier targets below, so that a missing run is
        // not the reason they refuse.
        const std::string run = c.Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
        const std::string wallet_token = srv.ConnectWallet("fan@example.com");
        struct Case {
            std::string target, ticket;
            Headers headers;
            std::string head, tail;
            const char* reason_at = "message";
        };
        // Keyed by the pattern exactly as the route table spells it, since the lookup below is by
        // entry.pattern. The target inside each case has the wildcards already replaced by usable
        // names.
        const std::map<std::string, Case> json_cases = {
            {"v1/login/custom-id",
             {"/v1/login/custom-id", "", {}, R"({"custom_id":"d","x":)", "}"}},
            {"v1/account/display-name",
             {"/v1/account/display-name", p.ticket, {}, R"({"display_name":"Ann","x":)", "}"}},
            {"v1/account/recovery",
             {"/v1/account/recovery", p.ticket, {}, R"({"player_id":)", "}"}},
            {"v1/statistics",
             {"/v1/statistics",
              p.ticket,
              {},
              R"({"statistics":[{"name":"PlayerScore","value":)",
              "}]}"}},
            {"v1/functions/*",
             {"/v1/functions/GetBalance", p.ticket, {}, R"({"args":{"symbol":)", "}}"}},
            {"v1/tournament-runs/*/upload",
             {"/v1/tournament-runs/" + run + "/upload",
              p.ticket,
              {},
              R"({"score":1,"recipe":{"build":"b1","seed":7,"x":)",
              "}}"}},
            {"v1/verifier/claim",
             {"/v1/verifier/claim", kAdminKey, {}, R"({"build":"b1","verifier":)", "}"}},
            {"v1/verifier/runs/*",
             {"/v1/verifier/runs/" + run, kAdminKey, {}, R"({"verifier":"v","replayed":)", "}"}},
            {"dev/zbd/v0/oauth2/token",
             {"/dev/zbd/v0/oauth2/token", "", {}, R"({"grant_type":)", "}", "error_description"}},
            {"dev/zbd/v1/oauth2/token",
             {"/dev/zbd/v1/oauth2/token", "", {}, R"({"code":"c","x":)", "}", "error_description"}},
            {"rtdb/**", {"/rtdb/firefan.json", "", {}, R"({"email":"fan@example.com","x":)", "}"}},
            {"dev/wallet/api/v1/deposits",
             {"/dev/wallet/api/v1/deposits",
              wallet_token,
              {{"X-Api-Key", s.wallet_api_key}},
              R"({"symbol":"BTC","reference":"r1","amount":)",
              "}"}},
        };
        std::vector<BodyRoute> out;
        for (const auto& entry : hoserush::server::Routes()) {
            // The table keeps the methods as one comma-separated string. For "GET, PUT" the first
            // pass finds the comma at 3 and takes "GET", then moves `at` to 5; the second finds no
            // comma and takes "PUT" up to the end.
            std::string methods = entry.methods;
            for (std::size_t at = 0; at < methods.size();) {
                std::size_t comma = methods.find(',', at);
                if (comma == std::string::npos) comma = methods.size();
                BodyRoute r;
                r.method = methods.substr(at, comma - at);
                // Has to advance before the `continue` further down, or a route without a case
                // would loop on the same method for ever.
                at = methods.find_first_not_of(", ", comma);
                if (at == std::string::npos) at = methods.size();
                auto known = json_cases.find(entry.pattern);
                const bool reads_json =
                    entry.body == BodyKind::Json || entry.body == BodyKind::FormOrJson;
                // A GET on a route that reads JSON goes to the other branch and is treated like a
                // route without a JSON body.
                if (reads_json && r.method != "GET") {
                    // EXPECT and not ASSERT, because a function that returns a value cannot use
                    // the fatal form. The `continue` after it keeps the missing entry from being
                    // dereferenced.
                    EXPECT_NE(known, json_cases.end())
                        << entry.pattern << " reads JSON: give it a case here";
                    if (known == json_cases.end()) continue;
                    const Case& k = known->second;
                    // Positional, so it depends on the order of the fields in BodyRoute. The limit
                    // is left at 0 here and set below for both branches.
                    r = {r.method, k.target, k.ticket, k.headers,
                         true,     k.head,   k.tail,   k.reason_at};
                } else {
                    r.target = "/" + std::string(entry.pattern);
                    for (const char* wild : {"**", "*"})
                        for (auto w = r.target.find(wild); w != std::string::npos;
                             w = r.target.find(wild))
                            r.target.replace(w, std::string(wild).size(), "x.json");
                    r.ticket = p.ticket;
                }
                // A PUT under /rtdb/ is held to the directory's own record size; other requests
                // take the limit BodyLimit() gives for their path.
                r.limit = r.target.rfind("/rtdb/", 0) == 0 && r.method == "PUT"
                              ? s.limits.directory_max_bytes
                              : hoserush::server::BodyLimit(s, r.target);
                out.push_back(std::move(r));
            }
        }
        return out;
    }

    // The content type is JSON even for routes that also accept forms, so that their JSON reader
    // gets the body.
    Reply Send(const BodyRoute& r, const std::string& body) {
        return c.Send(r.method, r.target, body, r.ticket, "application/json", r.headers);
    }
    void ExpectAlive(const std::string& what) {
        EXPECT_EQ(c.Send("GET", "/health").status, 200) << "after " << what;
    }
};

TEST_F(BodiesTest, TheDeepestBodyEachRouteTakesIsRefusedAndTheServerLives) {
    for (const BodyRoute& r : Routes()) {
        const std::string what = r.method + " " + r.target;
        // Each level costs two bytes, one bracket to open and one to close. With a limit of 1000
        // and the login case's 21 + 1 bytes around the value, that is (1000 - 22) / 2 = 489 levels
        // and a body of exactly 1000 bytes.
        const std::size_t levels = (r.limit - r.head.size() - r.tail.size()) / 2;
        const std::string body =
            r.head + std::string(levels, '[') + std::string(levels, ']') + r.tail;
        ASSERT_LE(body.size(), r.limit) << what;
        // One more level would exceed the limit. This holds the test to the deepest body that
        // fits, so that the refusal is for nesting and not for size.
        ASSERT_GT(body.size() + 2, r.limit) << what;
        Reply answer = Send(r, body);
        if (r.json) {
            EXPECT_EQ(answer.status, 400) << what << ": " << answer.body.substr(0, 300);
            // A missing field reads as the empty string and fails the comparison with a readable
            // message.
            EXPECT_EQ(answer.json.value(r.reason_at, ""),
                      "The body is nested deeper than 64 levels.")
                << what << ": " << answer.body.substr(0, 300);
        } else {
            // A route that reads no JSON leaves the body alone, whatever it answers.
            EXPECT_LT(answer.status, 500) << what << ": " << answer.body.substr(0, 300);
        }
        ExpectAlive(what);
    }
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM tournament_runs WHERE status = 'queued'"), 0)
        << "the upload queued nothing";
}

TEST_F(BodiesTest, NumbersOutOfRangeAreTheClientsFaultAndStayOutOfTheLog) {
    const std::string digits(5000, '7');
    // The largest finite double is about 1.8e308, so each of these overflows: two by exponent, one
    // of each sign, and two by sheer number of digits, 5000 and 400.
    const std::string values[] = {"1e309", "-1e309", digits, "-" + std::string(400, '9')};
    for (const BodyRoute& r : Routes()) {
        if (!r.json) continue;
        for (const std::string& value : values) {
            // Carries the first eight characters and the length of the value, so a failure message
            // does not print 5000 digits.
            const std::string what = r.method + " " + r.target + " " + value.substr(0, 8) +
                                     "... (" + std::to_string(value.size()) + " bytes)";
            const std::string body = r.head + value + r.tail;
            if (body.size() > r.limit) continue;  // the directory's records are small
            Reply answer = Send(r, body);
            EXPECT_EQ(answer.status, 400) << what << ": " << answer.body.substr(0, 300);
            EXPECT_EQ(answer.json.value(r.reason_at, ""), "The body has a number out of range.")
                << what << ": " << answer.body.substr(0, 300);
        }
        ExpectAlive(r.target);
    }
    // A flood of the largest such bodies at the token route adds nothing to the log.
    const std::string literal(64 * 1024 - 20, '9');
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(c.Send("POST", "/dev/zbd/v0/oauth2/token", "{\"code\":" + literal + "}").status,
                  400);
    // The log has been collected since the server started, so the route loop above counts towards
    // the total too, not just the flood.
    std::size_t bytes = 0;
    for (const std::string& line : log.All()) {
        bytes += line.size();
        EXPECT_LE(line.size(), 520u) << line.substr(0, 100);
        // Five nines in a row would come from the flood or the 400-digit value, five sevens from
        // the 5000-digit one; either means a piece of a body was logged.
        EXPECT_EQ(line.find("99999"), std::string::npos) << line.substr(0, 100);
        EXPECT_EQ(line.find("77777"), std::string::npos) << line.substr(0, 100);
    }
    // About 3.2 MB of bodies went in during the flood alone, so a log that grew with the size of
    // its requests could not stay under 4 KiB.
    EXPECT_LT(bytes, 4096u);
}

// Calls the matcher directly, without a server. A single star stands for exactly one segment,
// which may itself contain a slash, as "a/b" does; a double star needs at least one segment and
// takes several.
TEST(RouteTable, PathsOutsideItAreNotFoundBeforeAnyHandler) {
    using hoserush::server::PatternMatches;
    const struct {
        const char* pattern;
        std::vector<std::string> segments;
        bool matches;
    } cases[] = {
        {"v1/account", {"v1", "account"}, true},
        {"v1/account", {"v1", "account", "x"}, false},
        {"v1/account", {"v1"}, false},
        {"v1/functions/*", {"v1", "functions", "a/b"}, true},
        {"v1/functions/*", {"v1", "functions"}, false},
        {"rtdb/**", {"rtdb", "a", "b.json"}, true},
        {"rtdb/**", {"rtdb"}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(PatternMatches(k.pattern, k.segments), k.matches) << k.pattern;
}

}  // namespace
}  // namespace hrtest
