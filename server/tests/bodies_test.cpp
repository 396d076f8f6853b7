// Hostile bodies on every route that reads one: nested as deep as the route's size limit allows,
// or holding numbers no double holds. Each is the client's fault: 400 with a one-line reason,
// the server alive for the next request, and its log lines short and free of the body.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/runs.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

// A route that reads a JSON body, with what it needs to get as far as reading it.
struct BodyRoute {
    const char* method;
    std::string target;
    std::string ticket;  // Authorization: Bearer
    Headers headers;
    // The body around its hostile value: `head` + value + `tail`, the rest well-formed.
    std::string head, tail;
    std::size_t limit;     // the largest body the route takes
    const char* reason_at; // where its error answer says why
};

class BodiesTest : public ::testing::Test {
protected:
    static void Base(Settings& s) {
        s.admin_key_sha256 = kAdminKeySha256;
        s.limits.calls_per_player.burst = 10'000;
        s.limits.logins_per_address.burst = 10'000;
        s.limits.directory_writes_per_address.burst = 10'000;
        s.limits.dev_open_directory = true;
    }
    LogLines log;
    TestServer srv{[this](Settings& s) {
        Base(s);
        s.log = log.Sink();
    }};
    Client& c = srv.client();

    // Every route that reads a JSON body. A route added to the router that reads one belongs
    // here too.
    std::vector<BodyRoute> Routes() {
        const Settings& s = srv.server().EffectiveSettings();
        const std::size_t body = s.max_body_bytes;
        Player p = c.Login("device-1");
        const std::string run = c.Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
        const std::string upload = "/v1/tournament-runs/" + run + "/upload";
        const std::string wallet_token = srv.ConnectWallet("fan@example.com");
        const Headers wallet{{"X-Api-Key", s.wallet_api_key}};
        return {
            {"POST", "/v1/login/custom-id", "", {}, R"({"custom_id":"d","x":)", "}", body,
             "message"},
            {"PUT", "/v1/account/display-name", p.ticket, {}, R"({"display_name":"Ann","x":)", "}",
             body, "message"},
            {"POST", "/v1/statistics", p.ticket, {},
             R"({"statistics":[{"name":"PlayerScore","value":)", "}]}", body, "message"},
            {"POST", "/v1/functions/GetBalance", p.ticket, {}, R"({"args":{"symbol":)", "}}", body,
             "message"},
            {"POST", upload, p.ticket, {}, R"({"score":1,"recipe":{"build":"b1","seed":7,"x":)",
             "}}", hoserush::server::BodyLimit(s, upload), "message"},
            {"POST", "/v1/verifier/claim", kAdminKey, {}, R"({"build":"b1","verifier":)", "}",
             body, "message"},
            {"POST", "/v1/verifier/runs/" + run, kAdminKey, {}, R"({"verifier":"v","replayed":)",
             "}", body, "message"},
            {"POST", "/dev/zbd/v0/oauth2/token", "", {}, R"({"grant_type":)", "}", body,
             "error_description"},
            {"POST", "/dev/zbd/v1/oauth2/token", "", {}, R"({"code":"c","x":)", "}", body,
             "error_description"},
            {"PUT", "/rtdb/firefan.json", "", {}, R"({"email":"fan@example.com","x":)", "}",
             s.limits.directory_max_bytes, "message"},
            {"POST", "/dev/wallet/api/v1/deposits", wallet_token, wallet,
             R"({"symbol":"BTC","reference":"r1","amount":)", "}", body, "message"},
        };
    }

    Reply Send(const BodyRoute& r, const std::string& body) {
        return c.Send(r.method, r.target, body, r.ticket, "application/json", r.headers);
    }
    void ExpectAlive(const std::string& what) {
        EXPECT_EQ(c.Send("GET", "/health").status, 200) << "after " << what;
    }
};

TEST_F(BodiesTest, TheDeepestBodyEachRouteTakesIsRefusedAndTheServerLives) {
    for (const BodyRoute& r : Routes()) {
        const std::string what = std::string(r.method) + " " + r.target;
        const std::size_t levels = (r.limit - r.head.size() - r.tail.size()) / 2;
        const std::string body =
            r.head + std::string(levels, '[') + std::string(levels, ']') + r.tail;
        ASSERT_LE(body.size(), r.limit) << what;
        ASSERT_GT(body.size() + 2, r.limit) << what;
        Reply answer = Send(r, body);
        EXPECT_EQ(answer.status, 400) << what << ": " << answer.body.substr(0, 300);
        EXPECT_EQ(answer.json.value(r.reason_at, ""), "The body is nested deeper than 64 levels.")
            << what << ": " << answer.body.substr(0, 300);
        ExpectAlive(what);
    }
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM tournament_runs WHERE status = 'queued'"), 0)
        << "the upload queued nothing";
}

TEST_F(BodiesTest, NumbersOutOfRangeAreTheClientsFaultAndStayOutOfTheLog) {
    const std::string digits(5000, '7');
    const std::string values[] = {"1e309", "-1e309", digits, "-" + std::string(400, '9')};
    for (const BodyRoute& r : Routes()) {
        for (const std::string& value : values) {
            const std::string what = std::string(r.method) + " " + r.target + " " +
                                     value.substr(0, 8) + "... (" +
                                     std::to_string(value.size()) + " bytes)";
            const std::string body = r.head + value + r.tail;
            if (body.size() > r.limit) continue;  // the directory's records are small
            Reply answer = Send(r, body);
            EXPECT_EQ(answer.status, 400) << what << ": " << answer.body.substr(0, 300);
            EXPECT_EQ(answer.json.value(r.reason_at, ""),
                      "The body has a number out of range.")
                << what << ": " << answer.body.substr(0, 300);
        }
        ExpectAlive(r.target);
    }
    // A flood of the largest such bodies at the token route adds nothing to the log.
    const std::string literal(64 * 1024 - 20, '9');
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(
            c.Send("POST", "/dev/zbd/v0/oauth2/token", "{\"code\":" + literal + "}").status,
            400);
    std::size_t bytes = 0;
    for (const std::string& line : log.All()) {
        bytes += line.size();
        EXPECT_LE(line.size(), 520u) << line.substr(0, 100);
        EXPECT_EQ(line.find("99999"), std::string::npos) << line.substr(0, 100);
        EXPECT_EQ(line.find("77777"), std::string::npos) << line.substr(0, 100);
    }
    EXPECT_LT(bytes, 4096u);
}

}  // namespace
}  // namespace hrtest
