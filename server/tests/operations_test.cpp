// What operators and load balancers ask an instance: /health, /ready (and draining), and the
// /metrics page moving with real requests, payouts, store failures and connections.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "config.hpp"
#include "hoserush/service_notice.hpp"
#include "crypto.hpp"
#include "full_disk.hpp"
#include "metrics.hpp"
#include "raw_connection.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using hoserush::server::PayoutProvider;
using hoserush::server::RouteGroup;
using hoserush::server::TransferAnswer;

// The tests send this text itself; the server is given only its SHA-256, through WithOperator.
const std::string kOperatorKey = "operator-key-for-tests-7f3a";

void WithOperator(Settings& s) {
    s.admin_key_sha256 = hoserush::server::Sha256Hex(kOperatorKey);
    // These tests scrape far more often than a monitor does.
    s.limits.operator_calls_per_address = {};
}

// A metrics page parsed into samples ("name{labels}" -> value). Fails the test on a line that is
// neither a comment nor a sample, or a sample whose family has no TYPE line before it.
std::map<std::string, double> ParseMetrics(const std::string& page) {
    // The three groups are the name, the optional label block with its braces, and the value. For
    // `hoserush_requests_total{group="login",status="200"} 1` they are `hoserush_requests_total`,
    // the whole `{...}` part and `1`. An empty line matches nothing and so counts as a bad line.
    static const std::regex kSample(R"(^([a-z_]+)(\{[^}]*\})? (-?[0-9.e+-]+|\+Inf)$)");
    // Just these three types are accepted. A TYPE line with another type falls through to the
    // sample check, which no line starting with `#` can pass, and so fails the test.
    static const std::regex kType(R"(^# TYPE ([a-z_]+) (counter|gauge|histogram)$)");
    std::map<std::string, double> samples;
    // Filled while the page is read from top to bottom, so a TYPE line that comes after its
    // samples does not help them.
    std::set<std::string> typed;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, kType)) {
            typed.insert(m[1]);
            continue;
        }
        // Searching backwards from position 0 can only match at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("# HELP ", 0) == 0) continue;
        if (!std::regex_match(line, m, kSample)) {
            // This records a failure without leaving the function, so one run reports every bad
            // line of the page.
            ADD_FAILURE() << "not a sample: " << line;
            continue;
        }
        // A histogram has one TYPE line for its family, while its samples carry suffixes.
        // `hoserush_request_duration_seconds_bucket` is not typed itself, so `_bucket` is cut off
        // and the family is found. A name that has its own TYPE line is left whole, even if it
        // ends in one of the suffixes.
        std::string family = m[1];
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (!typed.count(family) && family.size() > std::strlen(suffix) &&
                family.compare(family.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                family.resize(family.size() - std::strlen(suffix));
        EXPECT_TRUE(typed.count(family)) << "no TYPE before " << line;
        // The key is the name and the label block exactly as printed, so lookups must give the
        // labels in the page's order. Without labels the second group is empty and the key is the
        // bare name. If a sample appears twice, the later value wins.
        samples[std::string(m[1]) + std::string(m[2])] = std::stod(m[3]);
    }
    return samples;
}

// An absent key reads as 0, the same as a counter that has not moved, so tests can ask for a
// series before the page first prints it. An expected 0 therefore also holds when the series is
// not there at all.
double Sample(const std::map<std::string, double>& samples, const std::string& key) {
    auto it = samples.find(key);
    return it == samples.end() ? 0 : it->second;
}

// Every scrape is a real request: it adds to the `operations` group and is made over a connection
// that the page counts as well. Tests that compare two pages have to allow for that. The
// operator's key goes in the argument that elsewhere carries a player's ticket.
std::map<std::string, double> Scrape(TestServer& srv) {
    Reply r = srv.client().Send("GET", "/metrics", "", kOperatorKey);
    EXPECT_EQ(r.status, 200) << r.body;
    // This is the content type of the Prometheus text format.
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return ParseMetrics(r.body);
}

TEST(Operations, HealthAndReadinessAnswerUntilTheInstanceDrains) {
    TestServer srv;
    struct Case {
        std::string method, path;
        int status;
        std::string body;
    };
    const std::vector<Case> serving = {
        {"GET", "/health", 200, "ok"}, {"GET", "/ready", 200, "ready"},
        {"POST", "/health", 405, ""},  {"POST", "/ready", 405, ""},
        {"GET", "/healthz", 404, ""},  {"GET", "/health/x", 404, ""},
    };
    for (const Case& c : serving) {
        Reply r = srv.client().Send(c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
    }
    // A load balancer checks often: the answers are not to be cached on the way.
    EXPECT_EQ(srv.client().Send("GET", "/ready").Header("Cache-Control"), "no-store");

    // A balancer's kept-alive connections, open before the drain; one of them left idle.
    std::vector<std::unique_ptr<RawConnection>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(std::make_unique<RawConnection>(srv.port()));
        ASSERT_TRUE(kept.back()->Send(Get("/health")));
        ASSERT_TRUE(kept.back()->Read());
    }
    srv.server().Drain();
    EXPECT_FALSE(RawConnection(srv.port()).connected()) << "a new connection goes elsewhere";
    EXPECT_FALSE(srv.server().Drained()) << "the kept connections are still open";
    // Each kept connection's next request is answered, and the connection goes after it, so
    // none waits in a balancer's pool.
    const std::string requests[] = {
        Get("/ready"), Get("/health"),
        Post("/v1/login/custom-id", R"({"custom_id": "still-served", "create_account": true})",
             "")};
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        ASSERT_TRUE(kept[i]->Send(requests[i]));
        auto answer = kept[i]->Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->headers["connection"], "close");
        EXPECT_TRUE(kept[i]->ClosedWithin(5s));
        if (i == 0) {
            EXPECT_EQ(answer->status, 503);
            EXPECT_EQ(answer->body, "draining");
        } else {
            EXPECT_EQ(answer->status, 200) << "a draining instance still serves what reaches it";
        }
    }
    // The idle one is let go after a second; then nothing is left.
    EXPECT_TRUE(kept.back()->ClosedWithin(5s));
    EXPECT_TRUE(Eventually([&] { return srv.server().Drained(); }, 5));
}

TEST(Operations, AStoreThatFailsMakesTheInstanceUnreadyAndIsCounted) {
    TestServer srv(WithOperator);
    Player p = srv.client().Login("before-the-fault");
    // Taken before the table goes, so that the test measures the rise and does not depend on the
    // count being 0 at this point.
    const double errors_before = Sample(Scrape(srv), "hoserush_store_errors_total");
    // The table every read of a player needs is gone, as on a broken or foreign database.
    DbExec(srv.db_path(), "DROP TABLE players");
    // Readiness has to read from the store to notice this. Its body differs from the `draining`
    // one, so an operator can tell the two causes apart.
    Reply ready = srv.client().Send("GET", "/ready");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "store not answering");
    // /health does not depend on the store: the process is alive even though it cannot serve
    // players.
    EXPECT_EQ(srv.client().Send("GET", "/health").status, 200);
    Reply account =
        srv.client().Send("POST", "/v1/login/custom-id",
                          R"({"custom_id": "after-the-fault", "create_account": true})");
    EXPECT_EQ(account.status, 503);
    auto after = Scrape(srv);
    // A lower bound, which leaves room for a request that meets more than one store error.
    EXPECT_GE(Sample(after, "hoserush_store_errors_total"), errors_before + 2)
        << "the readiness read and the login both failed in the store";
    // The login made before the table was dropped succeeded, so it is counted under another status
    // and this series holds the failed one alone.
    EXPECT_EQ(Sample(after, R"(hoserush_requests_total{group="login",status="503"})"), 1);
    // That one is the /ready above. /health and the scrapes share its group but answered 200.
    EXPECT_EQ(Sample(after, R"(hoserush_requests_total{group="operations",status="503"})"), 1);
}

// A full disk lets reads pass and fails every write. The first write that fails takes the
// instance out; a write that changes nothing commits on a full disk too and proves nothing; once
// the disk has room, /ready's own commit brings it back.
TEST(Operations, AnInstanceWhoseStoreCannotCommitIsUnreadyUntilACommitHoldsAgain) {
    FullDisk disk;
    TestServer srv;
    Player p = srv.client().Login("before-the-disk-filled");
    ASSERT_EQ(srv.client().Call(p, "UpdateHighScore", {{"amount", 100}})["success"], true);
    ASSERT_EQ(srv.client().Send("GET", "/ready").status, 200);

    disk.Fill(srv.db_path());
    Reply login = srv.client().Send("POST", "/v1/login/custom-id",
                                    R"({"custom_id": "while-full", "create_account": true})");
    EXPECT_EQ(login.status, 503) << login.body;
    EXPECT_EQ(login.json["error"], "store_unavailable");
    for (int check = 0; check < 2; ++check) {
        Reply ready = srv.client().Send("GET", "/ready");
        EXPECT_EQ(ready.status, 503) << "check " << check;
        EXPECT_EQ(ready.body, "store cannot commit");
    }
    EXPECT_EQ(srv.client().Send("GET", "/v1/account", "", p.ticket).status, 200)
        << "reads still pass";
    EXPECT_EQ(srv.client().Call(p, "UpdateHighScore", {{"amount", 50}})["success"], true)
        << "a lower score writes nothing";
    EXPECT_EQ(srv.client().Send("GET", "/ready").status, 503)
        << "a commit that wrote nothing is no proof";

    disk.Free();
    Reply ready = srv.client().Send("GET", "/ready");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body, "ready");
    EXPECT_EQ(DbScalar(srv.db_path(), "SELECT COUNT(*) FROM store_probe"), 1)
        << "the proof is a real commit";
    EXPECT_FALSE(srv.client().Login("after-the-disk-emptied").ticket.empty());
    EXPECT_EQ(srv.client().Send("GET", "/ready").status, 200);
}

TEST(Operations, MetricsAreTheOperatorsOnly) {
    struct Case {
        const char* name;
        // False leaves the server without an operator key, and then even the right key gets 404,
        // as on a path that does not exist.
        bool key_set;
        std::string sent;
        int status;
    };
    // The row that sends the hash shows that knowing the configured value is not enough: it is
    // hashed again and no longer matches.
    const std::vector<Case> cases = {
        {"no operator key configured", false, kOperatorKey, 404},
        {"no key sent", true, "", 401},
        {"a wrong key", true, kOperatorKey + "x", 401},
        {"the key's hash itself", true, hoserush::server::Sha256Hex(kOperatorKey), 401},
        {"the operator's key", true, kOperatorKey, 200},
    };
    for (const Case& c : cases) {
        // Each row starts a server of its own, because whether a key is set is decided by the
        // start settings.
        TestServer srv([&](Settings& s) {
            if (c.key_set) WithOperator(s);
        });
        EXPECT_EQ(srv.client().Send("GET", "/metrics", "", c.sent).status, c.status) << c.name;
    }
}

// The expected table below counts exactly the requests made here, so a request added to this test
// needs its row changed too, and the totals of its group's histogram.
TEST(Operations, RequestsAreCountedByGroupAndStatusWithTheirLatency) {
    TestServer srv(WithOperator);
    Client& client = srv.client();
    Player p = client.Login("counted");
    // Three of the four successful account requests; the fourth is the in-process one below. With
    // the one that has no ticket, the group's histogram comes to 5.
    for (int i = 0; i < 3; ++i) client.Send("GET", "/v1/account", "", p.ticket);
    client.Send("GET", "/v1/account");  // no ticket
    client.Send("GET", "/v1/leaderboards/PlayerScore?count=5", "", p.ticket);
    client.Send("GET", "/v1/leaderboards/NoSuchBoard", "", p.ticket);
    client.Call(p, "GetBalance", {{"symbol", "BTC"}});
    client.Send("GET", "/nowhere");
    // One in process, as the embedding game calls: counted the same way.
    srv.server().Handle({"GET", "/v1/account", {{"Authorization", "Bearer " + p.ticket}}, ""});

    // Taken once and used for all the checks, so that they describe the same moment.
    auto m = Scrape(srv);
    const std::map<std::string, double> expected = {
        {R"(hoserush_requests_total{group="login",status="200"})", 1},
        {R"(hoserush_requests_total{group="account",status="200"})", 4},
        {R"(hoserush_requests_total{group="account",status="401"})", 1},
        {R"(hoserush_requests_total{group="leaderboards",status="200"})", 1},
        {R"(hoserush_requests_total{group="leaderboards",status="404"})", 1},
        {R"(hoserush_requests_total{group="functions",status="200"})", 1},
        {R"(hoserush_requests_total{group="other",status="404"})", 1},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Sample(m, key), value) << key;

    // Each group's histogram: cumulative buckets ending at +Inf with every request of the group.
    for (const auto& [group, requests] :
         std::map<std::string, double>{{"account", 5}, {"leaderboards", 2}, {"login", 1}}) {
        // Kept without braces, because the bucket keys add an `le` label after it.
        const std::string label = "group=\"" + group + "\"";
        double previous = 0;
        for (double bound : hoserush::server::Metrics::kLatencyBounds) {
            char le[32];
            // Samples are looked up by text, so the bound must be written just as the page writes
            // it; a bound of 0.25 gives `le="0.25"`. A key that differs reads as 0.
            std::snprintf(le, sizeof le, "%.9g", bound);
            const double n = Sample(
                m, "hoserush_request_duration_seconds_bucket{" + label + ",le=\"" + le + "\"}");
            // Buckets are cumulative: each also holds the requests of the narrower ones, so the
            // counts can stay level or rise but not fall.
            EXPECT_GE(n, previous) << group << " le=" << le;
            previous = n;
        }
        // The last bucket has no upper limit and must equal the count. It covers every status: the
        // 2 for leaderboards are one 200 and one 404.
        EXPECT_EQ(Sample(m, "hoserush_request_duration_seconds_bucket{" + label + R"(,le="+Inf"})"),
                  requests)
            << group;
        EXPECT_EQ(Sample(m, "hoserush_request_duration_seconds_count{" + label + "}"), requests);
        const double sum = Sample(m, "hoserush_request_duration_seconds_sum{" + label + "}");
        EXPECT_GT(sum, 0) << group;
        // Allows a minute per request, so 300 for the five account requests. A single request of 1
        // ms recorded in nanoseconds would add 1,000,000 and go far past that.
        EXPECT_LT(sum, 60 * requests) << group << ": seconds, not nanoseconds";
    }

    // The next page counts the scrape before it.
    auto again = Scrape(srv);
    // A scrape is counted only once its page has been written, so the first page lacks itself and
    // the second has exactly one more.
    EXPECT_EQ(Sample(again, R"(hoserush_requests_total{group="operations",status="200"})"),
              Sample(m, R"(hoserush_requests_total{group="operations",status="200"})") + 1);
}

TEST(Operations, RouteGroupsComeFromThePathAloneAndStayFew) {
    const std::vector<std::pair<std::string, RouteGroup>> cases = {
        {"/v1/login/custom-id", RouteGroup::Login},
        {"/v1/account/display-name", RouteGroup::Account},
        {"/v1/functions/withdraw?x=1", RouteGroup::Functions},
        {"/v1/leaderboards/PlayerScore/around-me", RouteGroup::Leaderboards},
        {"/v1/admin/tournaments", RouteGroup::Admin},
        {"/v1/admin/runs?status=review", RouteGroup::Admin},
        {"/v1/tournament-runs", RouteGroup::TournamentRuns},
        {"/v1/tournament-runs/r-1/upload", RouteGroup::TournamentRuns},
        {"/v1/verifier/claim", RouteGroup::Verifier},
        {"/v1/verifier/runs/r-1", RouteGroup::Verifier},
        {"/v1/tournament-runsx", RouteGroup::Other},
        {"/health", RouteGroup::Operations},
        {"/metrics?x", RouteGroup::Operations},
        {"/dev/zbd/oauth/authorize?client_id=a", RouteGroup::DevServices},
        {"/v1/loginx", RouteGroup::Other},
        {"/healthz", RouteGroup::Other},
        {"/developer", RouteGroup::Other},
        {"/x?/v1/login", RouteGroup::Other},
        {"", RouteGroup::Other},
    };
    for (const auto& [target, group] : cases)
        EXPECT_EQ(hoserush::server::RouteGroupName(hoserush::server::RouteGroupOf(target)),
                  hoserush::server::RouteGroupName(group))
            << target;
}

// A payout service that answers each withdrawal by its amount: 101 refused, 102 unknown until
// told otherwise, anything else paid.
class PayoutsByAmount : public PayoutProvider {
public:
    // The answer depends on the amount and the flag alone, not on the order in which the payouts
    // arrive.
    Result Pay(const Request& r) override {
        if (r.amount_sats == 101) return {TransferAnswer::Refused, "", "account closed"};
        if (r.amount_sats == 102 && !answer_102_.load())
            return {TransferAnswer::Unknown, "", "timeout"};
        return {TransferAnswer::Done, "p-" + r.reference, ""};
    }
    // The test sets it while the server may be calling Pay, hence the atomic.
    std::atomic<bool> answer_102_{false};
};

TEST(Operations, PayoutsPendingPaidAndFailedFollowTheOutbox) {
    // Shared with the server, so that the test can change the answer for 102 while the server
    // runs.
    auto provider = std::make_shared<PayoutsByAmount>();
    TestServer srv([&](Settings& s) {
        WithOperator(s);
        s.payout_provider = provider;
        s.economy.balance_rules["Test Sats"] = {"BTC", 1000, 0, 0};
        // The four withdrawals come to 406 sats, inside both this allowance and the 900 credited
        // below, so none is turned away before it reaches the provider.
        s.economy.withdraw_daily_allowance = 1000;
    });
    Player p = srv.client().Login("payee");
    srv.client().Call(p, "UpdateBalance",
                      {{"amount", 900}, {"type", "Test Sats"}, {"symbol", "BTC"}});
    // A withdrawal is paid to the linked gamer tag, so the link has to come first.
    ASSERT_EQ(srv.LinkZebedee(p, "metricfan")["success"], true);

    auto before = Scrape(srv);
    EXPECT_EQ(Sample(before, "hoserush_payouts_pending"), 0);
    EXPECT_EQ(Sample(before, R"(hoserush_payouts_settled_total{status="paid"})"), 0);

    // Success means only that the payout was queued; 101 succeeds here too, although the provider
    // refuses it later.
    for (int amount : {100, 101, 102, 103})
        ASSERT_EQ(srv.client().Call(p, "withdraw", {{"amount", amount}})["success"], true)
            << amount;
    ASSERT_TRUE(srv.SettlePayouts());
    // The counters move just after the store does.
    std::map<std::string, double> settled;
    // Each try scrapes into `settled`, so the checks below read the very page that met the
    // condition. The condition waits for both counters, since they need not move at the same
    // instant.
    EXPECT_TRUE(Eventually([&] {
        settled = Scrape(srv);
        return Sample(settled, "hoserush_payout_attempts_unsettled_total") == 1 &&
               Sample(settled, R"(hoserush_payouts_settled_total{status="paid"})") +
                       Sample(settled, R"(hoserush_payouts_settled_total{status="failed"})") ==
                   3;
    }));
    // These are 100 and 103; the failed one is 101.
    EXPECT_EQ(Sample(settled, R"(hoserush_payouts_settled_total{status="paid"})"), 2);
    EXPECT_EQ(Sample(settled, R"(hoserush_payouts_settled_total{status="failed"})"), 1);
    EXPECT_EQ(Sample(settled, "hoserush_payouts_pending"), 1) << "102 waits for an answer";
    EXPECT_EQ(Sample(settled, "hoserush_payout_attempts_unsettled_total"), 1);

    // This must come before the clock moves. Otherwise the retry could get another unknown answer,
    // and the unsettled attempts would end at 2.
    provider->answer_102_ = true;
    srv.clock().Advance(10min);  // past the backoff
    // Nothing calls SettlePayouts this time: the server has to take up the due payout by itself.
    ASSERT_TRUE(Eventually([&] {
        return Sample(Scrape(srv), R"(hoserush_payouts_settled_total{status="paid"})") == 3;
    }));
    auto done = Scrape(srv);
    EXPECT_EQ(Sample(done, "hoserush_payouts_pending"), 0);
    EXPECT_EQ(Sample(done, R"(hoserush_payouts_settled_total{status="failed"})"), 1);
    // Still 1: the counter keeps the earlier unknown answer, and the retry was settled.
    EXPECT_EQ(Sample(done, "hoserush_payout_attempts_unsettled_total"), 1);
}

TEST(Operations, OpenConnectionsAreCountedWhileTheyStayOpen) {
    TestServer srv(WithOperator);
    // The baseline holds whatever connections the scrape itself needs, so the later checks compare
    // against it and not against 0.
    const double alone = Sample(Scrape(srv), "hoserush_connections_open");
    EXPECT_GE(alone, 1) << "the scrape's own connection";
    {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 5; ++i) {
            idle.push_back(std::make_unique<RawConnection>(srv.port()));
            ASSERT_TRUE(idle.back()->connected());
            // A request each, so that every one has surely been taken in.
            ASSERT_TRUE(idle.back()->Send(Get("/health")));
            ASSERT_TRUE(idle.back()->Read());
        }
        // Taken inside the block, while all five are still open. Leaving the block destroys the
        // vector and closes them.
        EXPECT_EQ(Sample(Scrape(srv), "hoserush_connections_open"), alone + 5);
    }
    // The server notices a closed peer a little later than the client closes, so the count is
    // polled until it falls back.
    EXPECT_TRUE(
        Eventually([&] { return Sample(Scrape(srv), "hoserush_connections_open") == alone; }));
}

// After SIGTERM the executable answers the requests it took in, the next one on each open
// connection too, and stops as soon as none is left, long before its grace; at the latest when
// the grace is over, however long a request holds on.
TEST(Operations, SigtermAnswersWhatItTookInAndStopsOnceNothingIsLeft) {
    TempDir dir;
    const std::string login = R"({"custom_id": "served-while-draining", "create_account": true})";
    for (const char* grace : {"30", "1"}) {
        SCOPED_TRACE(std::string("drain-grace ") + grace);
        const bool held = grace == std::string("1");
        ServerProcess process(HOSERUSH_SERVER_EXE, (dir.path() / "drain.db").string(),
                              {"--drain-grace", grace});
        auto idle = std::make_unique<RawConnection>(process.port());
        RawConnection sending(process.port());
        ASSERT_TRUE(idle->Send(Get("/health")));
        ASSERT_TRUE(idle->Read());
        // A login whose body is still on its way when the signal comes.
        const std::string request = Post("/v1/login/custom-id", login, "");
        ASSERT_TRUE(sending.Send(request.substr(0, request.size() - 10)));
        std::atomic<bool> stopped{false};
        int status = -1;
        std::thread stopper([&] {
            status = process.Terminate();
            stopped = true;
        });
        EXPECT_TRUE(Eventually([&] { return !RawConnection(process.port()).connected(); }, 5))
            << "new connections are refused";
        ASSERT_TRUE(idle->Send(Get("/ready")));
        auto ready = idle->Read();
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->body, "draining");
        EXPECT_EQ(ready->headers["connection"], "close");
        idle.reset();  // as a balancer does after such an answer
        EXPECT_FALSE(stopped) << "a request was still on its way";
        if (!held) {
            ASSERT_TRUE(sending.Send(request.substr(request.size() - 10)));
            auto answer = sending.Read();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200) << answer->body;
            EXPECT_EQ(answer->headers["connection"], "close");
        }
        // The bound is the test's give-up time: the grace of 30 s is never waited out.
        EXPECT_TRUE(Eventually([&] { return stopped.load(); }, 10));
        stopper.join();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(sending.ClosedWithin(1s));
    }
}

// Where systemd waits for a Type=notify service's word: a unix datagram socket bound to a path,
// or in the abstract namespace for a name that starts with "@".
class NotifySocket {
public:
    struct Notice {
        std::string text;
        pid_t sender = 0;
    };
    explicit NotifySocket(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
        // The sender's credentials come with each datagram, as systemd reads them.
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    }
    ~NotifySocket() { ::close(fd_); }
    std::optional<Notice> Receive(std::chrono::milliseconds wait) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        char text[256];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{text, sizeof text};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n < 0) return std::nullopt;
        Notice notice{std::string(text, static_cast<std::size_t>(n))};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                notice.sender = reinterpret_cast<const ucred*>(CMSG_DATA(c))->pid;
        return notice;
    }

private:
    int fd_ = -1;
};

// Under systemd (Type=notify) the executable says READY=1 once its listener serves, from its
// main process, and once; a socket path or an abstract name both reach the manager.
TEST(Operations, TheExecutableTellsTheServiceManagerOnceItServes) {
    TempDir dir;
    TestDatabase database(dir.path(), "notify");
    const std::string names[] = {(dir.path() / "notify").string(),
                                 "@hoserush-notify-" + std::to_string(::getpid())};
    for (const std::string& name : names) {
        NotifySocket manager(name);
        ServerProcess process(HOSERUSH_SERVER_EXE, database.address(), {},
                              {"NOTIFY_SOCKET=" + name});
        auto notice = manager.Receive(10s);
        ASSERT_TRUE(notice) << name << ": no word from the instance";
        EXPECT_EQ(notice->text, "READY=1") << name;
        EXPECT_EQ(notice->sender, process.pid()) << "systemd heeds the main process only";
        EXPECT_EQ(Client(process.port()).Send("GET", "/ready").status, 200) << name;
        EXPECT_FALSE(manager.Receive(200ms)) << name << ": one readiness datagram";
    }
}

TEST(Operations, AnUnusableNotifySocketIsAClearErrorAndNoneIsNoWordAtAll) {
    TempDir dir;
    struct Case {
        std::optional<std::string> socket;
        std::string error;  // a part of the answer; empty: none
    };
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {"", ""},
        {"relative/notify", "neither a socket path nor an abstract name"},
        {(dir.path() / "nobody-listens").string(), "cannot notify"},
        {"@" + std::string(200, 'n'), "neither a socket path nor an abstract name"},
    };
    for (const Case& c : cases) {
        if (c.socket)
            ::setenv("NOTIFY_SOCKET", c.socket->c_str(), 1);
        else
            ::unsetenv("NOTIFY_SOCKET");
        auto failed = hoserush::server::NotifyServiceManager("READY=1");
        if (c.error.empty()) {
            EXPECT_FALSE(failed) << c.socket.value_or("(unset)") << ": " << *failed;
        } else {
            ASSERT_TRUE(failed) << *c.socket;
            EXPECT_NE(failed->find(c.error), std::string::npos) << *failed;
        }
    }
    ::unsetenv("NOTIFY_SOCKET");
}

// The sample deployment: each instance's file is valid for the real parser and the server, the
// instances differ in their address alone, and nginx sends to exactly those addresses.
TEST(Operations, TheSampleInstancesStartAndAreTheBalancersUpstream) {
    const std::filesystem::path deploy = HOSERUSH_DEPLOY_DIR;
    std::ifstream nginx_file(deploy / "nginx.conf");
    ASSERT_TRUE(nginx_file) << "deploy/nginx.conf";
    std::set<std::string> upstream;
    // Takes numeric addresses with a port, such as the one in an upstream entry, with or without
    // parameters before the semicolon. The `server {` blocks, `server_name` and commented-out
    // entries do not match.
    static const std::regex kServer(R"(^\s*server\s+([0-9.]+:[0-9]+)\b.*;)");
    for (std::string line; std::getline(nginx_file, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kServer)) upstream.insert(m[1]);
    }

    TempDir dir;
    // Given on the command line for every instance, so that all three share one temporary store.
    const std::string db = (dir.path() / "shared.db").string();
    std::set<std::string> listens;
    // Declared after `dir`, so the servers are destroyed before the temporary directory that holds
    // their store.
    std::vector<std::unique_ptr<Server>> instances;
    for (int n = 1; n <= 3; ++n) {
        const std::string file =
            (deploy / "instances" / ("hoserush-" + std::to_string(n) + ".conf")).string();
        auto parsed =
            hoserush::server::ParseCommandLine({"hoserush-server", "--config", file, "--db", db});
        // An exit code is set when the command line or its file was not accepted.
        ASSERT_FALSE(parsed.exit_code) << file << ": " << parsed.output;
        // Must be read before the address is replaced below, since the sample's own addresses are
        // what nginx is compared with.
        listens.insert(parsed.settings.listen);
        EXPECT_GT(parsed.settings.drain_grace.count(), 0)
            << file << ": a balancer needs time to notice";
        Settings settings = parsed.settings;
        settings.listen = "127.0.0.1:0";  // the sample's ports may be taken on a test machine
        settings.log = [](const std::string&) {};
        instances.push_back(std::make_unique<Server>(std::move(settings)));
        instances.back()->Start();
    }
    // A set drops duplicates, so two instances with the same address would leave fewer than three.
    EXPECT_EQ(listens.size(), 3u) << "every instance its own address";
    // Equality works both ways: nginx may not name an address without an instance, nor leave an
    // instance out.
    EXPECT_EQ(listens, upstream);

    // The three share the store: a player made on one is known on the others.
    Client first(instances[0]->Port());
    Player p = first.Login("sample-deployment");
    // The ticket from the first instance is sent to each one, so the login itself has to hold
    // across the store and not just the player's row.
    for (auto& instance : instances) {
        Client client(instance->Port());
        EXPECT_EQ(client.Send("GET", "/ready").status, 200);
        EXPECT_EQ(client.Send("GET", "/v1/account", "", p.ticket).json["player_id"], p.id);
    }
}

}  // namespace
}  // namespace hrtest
