// The tests' own HTTP: the libcurl client against the Beast fake, both ways, on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "support/fake_http.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback_fakes.hpp"

using namespace std::chrono_literals;
using hrtest::FakeHttp;
using hrtest::FakeRequest;
using hrtest::FakeResponse;
using hrtest::HttpTestClient;

namespace {

// Keeps what the fake was sent and answers with the status and body the path asks for:
// "/status/418" answers 418 and echoes the request's body.
struct Recorder {
    std::mutex mutex;
    std::vector<FakeRequest> seen;
    // Declared last so that it is destroyed first: its threads are joined before the list and
    // mutex they use go away.
    FakeHttp fake{[this](FakeHttp&, const FakeRequest& req, FakeResponse& res) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(req);
        }
        // "/status/" is 8 characters, so "/status/418" leaves "418" for stoi; other paths keep the
        // default 200.
        if (req.path.rfind("/status/", 0) == 0) res.status = std::stoi(req.path.substr(8));
        res.headers.emplace("X-Echo-Method", req.method);
        res.SetContent(req.body, "text/plain");
    }};
    // Needs at least one recorded request. The handler records before it answers, so once a client
    // has its answer the request is here.
    FakeRequest Last() {
        std::lock_guard lock(mutex);
        return seen.back();
    }
};

}  // namespace

TEST(HttpTestSupport, EveryMethodCarriesItsHeadersAndBodyBothWays) {
    Recorder r;
    HttpTestClient client("127.0.0.1", r.fake.port());
    struct Case {
        std::string method, target, body, type;
        int status;
    };
    // The error statuses check that they still arrive as answers. The 100000-byte body is larger
    // than libcurl hands to one write callback by default, so its echo also checks that the pieces
    // are joined.
    const Case cases[] = {
        {"GET", "/status/200?a=1&b=two", "", "", 200},
        {"POST", "/status/201", R"({"x": 1})", "application/json", 201},
        {"PUT", "/status/409", "name=a%20b", "application/x-www-form-urlencoded", 409},
        {"DELETE", "/status/503", "", "", 503},
        {"PATCH", "/status/418", std::string(100000, 'z'), "application/octet-stream", 418},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto answer = client.Send(c.method, c.target, {{"x-api-key", "k1"}}, c.body, c.type);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
        EXPECT_EQ(answer->Header("x-echo-method"), c.method) << "names match in any case";
        EXPECT_EQ(answer->Header("Content-Type"), "text/plain");

        FakeRequest seen = r.Last();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, c.target);
        EXPECT_EQ(seen.path, c.target.substr(0, c.target.find('?')));
        EXPECT_EQ(seen.Header("X-Api-Key"), "k1");
        EXPECT_EQ(seen.body, c.body);
        // With an empty type this holds because a missing header reads as empty: Send suppresses
        // libcurl's own default.
        EXPECT_EQ(seen.Header("Content-Type"), c.type) << "no type made up for the caller";
        EXPECT_FALSE(seen.HasHeader("Expect")) << "the body goes with the head";
    }
}

TEST(HttpTestSupport, AClientKeepsOneConnectionAndAnotherClientHasItsOwn) {
    Recorder r;
    HttpTestClient first("http://127.0.0.1:" + std::to_string(r.fake.port()));
    HttpTestClient second("127.0.0.1", r.fake.port());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(first.Post("/a", "{}", "application/json"));
    ASSERT_TRUE(second.Get("/b"));
    ASSERT_TRUE(first.Get("/c"));
    std::set<int> firstPorts, secondPorts;
    // The handler has finished recording each call answered above, so the list is read without the
    // lock. The caller's port identifies a connection.
    for (const FakeRequest& seen : r.seen)
        (seen.path == "/b" ? secondPorts : firstPorts).insert(seen.peer_port);
    EXPECT_EQ(firstPorts.size(), 1u) << "four calls, one connection";
    EXPECT_EQ(secondPorts.size(), 1u);
    // Both clients are still open, so two live connections to the same fake cannot share a port.
    EXPECT_NE(*firstPorts.begin(), *secondPorts.begin());
}

TEST(HttpTestSupport, AnAnswerInChunksArrivesWhole) {
    FakeHttp fake([](FakeHttp&, const FakeRequest&, FakeResponse& res) {
        res.headers.emplace("Content-Type", "application/json");
        // The counter lives in the lambda: calls one to three give a piece each, the fourth
        // returns false and ends the body.
        res.chunks = [n = 0](std::string& piece) mutable {
            static const char* parts[] = {"{\"ok\"", ": ", "true}"};
            if (n == 3) return false;
            piece = parts[n++];
            return true;
        };
    });
    HttpTestClient client("127.0.0.1", fake.port());
    auto answer = client.Get("/x");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, R"({"ok": true})");
    // libcurl decodes the chunks but still passes the header on.
    EXPECT_EQ(answer->Header("Transfer-Encoding"), "chunked");
}

TEST(HttpTestSupport, NoAnswerIsAnErrorWithAReasonNeverAHang) {
    // Holds far past the client's 300 ms, so the client gives up first; the fake's destructor
    // releases the handler, so the test does not last 20 s.
    FakeHttp silent([](FakeHttp& self, const FakeRequest&, FakeResponse& res) {
        self.Hold(20s);
        res.SetContent("late", "text/plain");
    });
    // The handler has nothing to do: the client should stop at the certificate, before any
    // request.
    FakeHttp selfSigned([](FakeHttp&, const FakeRequest&, FakeResponse&) {}, true);
    hrtest::DroppingServer dropping(1, hrtest::DroppingServer::How::Reset, "{}");
    struct Case {
        std::string what, origin, why;  // `why`: in the error text
    };
    const Case cases[] = {
        {"an answer that never comes", "http://127.0.0.1:" + std::to_string(silent.port()),
         "timed out"},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(hrtest::UnusedPort()), "connect"},
        {"a certificate nobody vouches for",
         "https://127.0.0.1:" + std::to_string(selfSigned.port()), "certificate"},
        {"a connection reset after the request",
         "http://127.0.0.1:" + std::to_string(dropping.port()), "reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestClient client(c.origin);
        client.SetTimeout(300ms);
        auto answer = client.Get("/x");
        EXPECT_FALSE(answer);
        EXPECT_NE(answer.error().find(c.why), std::string::npos) << answer.error();
    }
    EXPECT_TRUE(selfSigned.Url("/x").starts_with("https://"));
}

TEST(HttpTestSupport, AFakeStopsWithAHeldAnswerAndAKeptConnectionOpen) {
    // On the heap so that it can be destroyed midway, while both connections are open.
    auto fake =
        std::make_unique<FakeHttp>([](FakeHttp& self, const FakeRequest& req, FakeResponse& res) {
            if (req.path == "/held") self.Hold(60s);
            res.SetContent("{}", "application/json");
        });
    HttpTestClient kept("127.0.0.1", fake->port());
    ASSERT_TRUE(kept.Get("/quick"));  // its connection stays open, idle
    // The port is copied because the fake goes away while this thread may still run. The held
    // call's result is ignored, as the released answer races with the shutdown of its socket.
    std::thread caller([port = fake->port()] {
        HttpTestClient held("127.0.0.1", port);
        held.Get("/held");
    });
    // Gives the held request time to reach its handler before the fake is destroyed.
    std::this_thread::sleep_for(50ms);
    fake.reset();  // releases the held answer and ends both connections
    caller.join();
    // The kept connection was shut down and the listener is gone, so a reconnect fails too.
    EXPECT_FALSE(kept.Get("/after")) << "nobody is left to answer";
}
