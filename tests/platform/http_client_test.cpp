// The engine's web requests over libcurl, against the real backend on loopback and against
// small fakes that answer garbage, answer slowly or drop the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/curl_transport.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "server/tests/support.hpp"
#include "support/fake_http.hpp"
#include "support/loopback_fakes.hpp"

using namespace hr;
using hrtest::DroppingServer;
using hrtest::FakeHttp;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Records the frame of its last LateUpdate and destroys its victim in Update when asked, so a
// handler can tell where in the frame it runs.
class FrameProbe : public Component {
    HR_COMPONENT(FrameProbe)
public:
    // Stamped with the frame count in LateUpdate, so a handler that reads the current frame's
    // number here runs after that frame's LateUpdate, and one that reads an older number runs
    // before it.
    uint64_t lateFrame = 0;
    // Empty until a test fills it. The reference tests false once its object is gone, so Update
    // stops asking for the destruction after that.
    Ref<GameObject> victim;
    void Update() override {
        if (victim) engine().Destroy(victim.Get());
    }
    void LateUpdate() override { lateFrame = engine().time().frameCount; }
};

// Shared setup for the client tests: an engine to step by hand, the client installed in it and a
// plain object to own the requests. A test calls Install before Exchange or WaitForAnswers,
// because http is null until then.
class HttpClientTest : public ::testing::Test {
protected:
    Engine engine;
    HttpClient* http = nullptr;
    Object owner;

    // The fixture keeps a borrowed pointer to the client that Install returns and does not delete
    // it. A test that needs other time limits passes its own settings; the others take the
    // defaults.
    void Install(HttpSettings settings = {}) {
        http = &HttpClient::Install(engine, std::make_unique<CurlTransport>(settings));
    }
    // Steps frames until `done` holds; the real-time bound only turns a hang into a failure.
    bool StepUntil(const std::function<bool()>& done) {
        // The steady clock is used because a change of the system time must not shorten or stretch
        // the bound.
        auto giveUp = std::chrono::steady_clock::now() + 30s;
        // The condition is tested before the first step, so one that already holds runs no frame
        // at all.
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            // Each pass advances the game by 1/60 s but sleeps about 1 ms, which gives the
            // transfer real time to progress. Game time can therefore run well ahead of the clock,
            // and the bound above counts real time, not frames.
            engine.Step(1.0 / 60);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Waits until at least n answers lie in the transport, without stepping the engine. The
    // handlers have therefore not run yet, and the caller decides what happens between an answer's
    // arrival and the frame that delivers it.
    bool WaitForAnswers(std::size_t n) {
        auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (http->transport().Waiting() < n) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Sends and steps until the one answer is handled; the count of calls must be one.
    HttpResponse Exchange(HttpRequest request) {
        int calls = 0;
        HttpResponse got;
        http->Send(owner, std::move(request), [&](const HttpResponse& r) {
            ++calls;
            got = r;
        });
        // This is an EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns a response.
        EXPECT_TRUE(StepUntil([&] { return calls > 0; })) << "no answer";
        // Five further frames give a wrongly repeated answer the chance to show: a second call
        // would make the count 2 and fail the check below.
        for (int i = 0; i < 5; ++i) engine.Step(1.0 / 60);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(http->inFlight(), 0u);
        return got;
    }
};

HttpRequest Request(HttpMethod method, std::string url, std::string body = {},
                    HttpHeaders headers = {}) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

TEST_F(HttpClientTest, GetPostAndPutReachTheRealServer) {
    hrtest::TestServer server;
    Install();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const HttpHeaders jsonType{{"Content-Type", "application/json"}};

    HttpResponse login =
        Exchange(Request(HttpMethod::Post, base + "/v1/login/custom-id",
                         R"({"custom_id": "device-http", "create_account": true})", jsonType));
    // Stops here on a failed login, since the ticket read next is needed by the later requests.
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string ticket = json::parse(login.body)["session_ticket"];
    HttpHeaders auth = jsonType;
    auth.emplace_back("Authorization", "Bearer " + ticket);

    struct Case {
        HttpMethod method;
        std::string path, body;
        bool withTicket;
        int status;
        std::string field, value;  // a field of the answer and its value
        std::string header, headerValue;
    };
    // The order of the rows matters: the PUT stores the display name that the next GET reads back.
    // The same GET without a ticket then gives 401, and a POST to that path gives 405 with the
    // allowed method in a header.
    const Case cases[] = {
        {HttpMethod::Get, "/api/ip", "", false, 200, "timezone", "Etc/UTC", "Content-Type",
         "application/json; charset=utf-8"},
        {HttpMethod::Put, "/v1/account/display-name", R"({"display_name": "Hosemaster"})", true,
         200, "display_name", "Hosemaster", "", ""},
        {HttpMethod::Get, "/v1/account", "", true, 200, "display_name", "Hosemaster", "", ""},
        {HttpMethod::Get, "/v1/account", "", false, 401, "error", "unauthorized", "", ""},
        {HttpMethod::Post, "/v1/account", "{}", true, 405, "error", "method_not_allowed", "Allow",
         "GET"},
        {HttpMethod::Get, "/v1/no-such-thing", "", true, 404, "error", "not_found", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(HttpMethodName(c.method)) + " " + c.path);
        HttpResponse r =
            Exchange(Request(c.method, base + c.path, c.body, c.withTicket ? auth : jsonType));
        // A 401, 404 or 405 still counts as answered; this is about getting a response at all.
        // Without one there would be no JSON body to parse below.
        ASSERT_TRUE(r.answered()) << r.error;
        EXPECT_EQ(r.status, c.status) << r.body;
        // A missing field reads as an empty string, so the row fails with the body printed instead
        // of ending in an exception.
        EXPECT_EQ(json::parse(r.body).value(c.field, ""), c.value) << r.body;
        if (!c.header.empty()) {
            EXPECT_EQ(r.Header(c.header), c.headerValue);
        }
    }
}

TEST_F(HttpClientTest, AnswersArriveOnlyInTheCompletionStepOfAFrame) {
    FakeHttp fake([](FakeHttp&, const hrtest::FakeRequest&, hrtest::FakeResponse& res) {
        res.SetContent(R"({"ok": true})", "application/json");
    });
    Install();
    GameObject* probeObject = engine.CreateObject("probe");
    auto* probe = probeObject->AddComponent<FrameProbe>();
    engine.Step(1.0 / 60);

    bool called = false;
    uint64_t frame = 0, lateFrame = 0;
    bool victimStillThere = false, onMainThread = false;
    const std::thread::id mainThread = std::this_thread::get_id();
    Ref<GameObject> victim(engine.CreateObject("victim"));
    // The handler only records what it sees, and the checks follow after the step, when the state
    // at the frame's end can be compared with it.
    http->Send(owner, Request(HttpMethod::Get, fake.Url("/x")), [&](const HttpResponse& r) {
        called = true;
        EXPECT_EQ(r.status, 200);
        frame = engine.time().frameCount;
        lateFrame = probe->lateFrame;
        victimStillThere = bool(victim);
        onMainThread = std::this_thread::get_id() == mainThread;
    });
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_FALSE(called) << "an answer that is in waits for the frame";
    probe->victim = victim;  // destroyed at the end of the next frame
    // One step has to show the whole order: the probe's Update asks for the destruction,
    // LateUpdate stamps the frame, the handler runs, then the victim goes. Were the handler called
    // before LateUpdate, it would see the stamp of an earlier frame and the comparison would fail.
    engine.Step(1.0 / 60);
    ASSERT_TRUE(called);
    EXPECT_EQ(lateFrame, frame) << "after this frame's LateUpdate";
    EXPECT_TRUE(victimStillThere) << "before this frame's end (destruction)";
    EXPECT_FALSE(victim) << "the frame did end";
    EXPECT_TRUE(onMainThread);
}

TEST_F(HttpClientTest, WhileHeldNothingLeavesAndEachRequestFailsInTheNextFrame) {
    int reached = 0;
    FakeHttp fake([&](FakeHttp&, const hrtest::FakeRequest&, hrtest::FakeResponse& res) {
        ++reached;
        res.SetContent("{}", "application/json");
    });
    Install();
    http->SetHeld(true);
    std::optional<HttpResponse> answer;
    http->Send(owner, Request(HttpMethod::Post, fake.Url("/v1/statistics")),
               [&](const HttpResponse& r) { answer = r; });
    // The failure is settled without any network, yet the handler is not called from inside Send,
    // so a caller need not expect its handler to run before Send returns.
    EXPECT_FALSE(answer) << "answered in a frame, as any answer";
    engine.Step(1.0 / 60);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->answered());
    EXPECT_EQ(answer->failure, HttpFailure::Other);
    EXPECT_EQ(http->heldRequests(), 1u);
    EXPECT_EQ(http->inFlight(), 0u);
    // Let go: requests reach their address again.
    http->SetHeld(false);
    // Cleared so that the earlier failure cannot pass for the answer to the second request.
    answer.reset();
    http->Send(owner, Request(HttpMethod::Get, fake.Url("/x")),
               [&](const HttpResponse& r) { answer = r; });
    ASSERT_TRUE(WaitForAnswers(1));
    engine.Step(1.0 / 60);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(reached, 1) << "the held request never reached the server";
}

TEST_F(HttpClientTest, AHandlerWhoseOwnerIsGoneIsNeverCalled) {
    FakeHttp fake([](FakeHttp& self, const hrtest::FakeRequest& req, hrtest::FakeResponse& res) {
        // Keeping both slow answers back leaves time to destroy one of the owners while its
        // request is still out.
        if (req.path == "/slow") self.Hold(10s);
        res.SetContent("{}", "application/json");
    });
    Install();

    // A component destroyed by the engine while its request is out.
    GameObject* object = engine.CreateObject("asker");
    auto* asker = object->AddComponent<FrameProbe>();
    int componentCalls = 0, otherCalls = 0;
    http->Send(*asker, Request(HttpMethod::Get, fake.Url("/slow")),
               [&](const HttpResponse&) { ++componentCalls; });
    http->Send(owner, Request(HttpMethod::Get, fake.Url("/slow")),
               [&](const HttpResponse&) { ++otherCalls; });
    engine.Destroy(object);
    // The destruction takes effect at the end of a frame, so this step must come before the
    // release; otherwise the answer could arrive while the component still exists.
    engine.Step(1.0 / 60);
    fake.Release();
    // Waits on the count in flight and not on a handler call, because the request of the destroyed
    // component must leave the count too, though its handler stays silent.
    ASSERT_TRUE(StepUntil([&] { return http->inFlight() == 0; }));
    EXPECT_EQ(componentCalls, 0);
    EXPECT_EQ(otherCalls, 1) << "another owner's answer still comes";

    // A plain owner deleted while its answer waits for the frame.
    auto gone = std::make_unique<Object>();
    int goneCalls = 0;
    http->Send(*gone, Request(HttpMethod::Get, fake.Url("/fast")),
               [&](const HttpResponse&) { ++goneCalls; });
    // The answer must already be in before the owner is deleted. This covers the gap between
    // arrival and delivery, where the case above covers an owner lost before the answer came.
    ASSERT_TRUE(WaitForAnswers(1));
    gone.reset();
    engine.Step(1.0 / 60);
    EXPECT_EQ(goneCalls, 0);
    EXPECT_EQ(http->inFlight(), 0u);
}

TEST_F(HttpClientTest, TimeoutsAndDeadPeersEndWithAnErrorNeverAHang) {
    FakeHttp fake([](FakeHttp& self, const hrtest::FakeRequest& req, hrtest::FakeResponse& res) {
        if (req.path == "/silent") {
            // Far longer than the client's total limit of 400 ms, so the client gives up first.
            self.Hold(20s);
            res.SetContent("{}", "application/json");
            return;
        }
        // "/trickle": the status and headers at once, then a byte now and then.
        res.headers.emplace("Content-Type", "application/json");
        // Returning true asks for another piece and false ends the body. With a byte every 100 ms
        // the connection keeps showing life, so it is the limit on the whole exchange that must
        // end it, after roughly four bytes.
        res.chunks = [&self](std::string& piece) {
            if (self.released()) return false;
            piece = " ";
            std::this_thread::sleep_for(100ms);
            return true;
        };
    });
    FakeHttp selfSigned([](FakeHttp&, const hrtest::FakeRequest&,
                           hrtest::FakeResponse& res) { res.SetContent("{}", "application/json"); },
                        true);
    HttpSettings settings;
    settings.connectTimeout = 500ms;
    settings.totalTimeout = 400ms;
    Install(settings);

    struct Case {
        std::string what, url;
        HttpFailure failure;
    };
    // Each row reaches a different stage: waiting for the status, reading the body, connecting,
    // checking the certificate, and starting TLS with a peer that speaks plain HTTP.
    const Case cases[] = {
        {"no answer at all", fake.Url("/silent"), HttpFailure::Timeout},
        {"an answer that never ends", fake.Url("/trickle"), HttpFailure::Timeout},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(hrtest::UnusedPort()) + "/x",
         HttpFailure::Unreachable},
        {"a certificate nobody vouches for", selfSigned.Url("/x"), HttpFailure::Tls},
        {"https to a plain http port", "https://127.0.0.1:" + std::to_string(fake.port()) + "/x",
         HttpFailure::Tls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, so a warning from an earlier row cannot satisfy the check.
        LogCapture log;
        HttpResponse r = Exchange(Request(HttpMethod::Get, c.url));
        EXPECT_EQ(r.failure, c.failure) << HttpFailureName(r.failure) << ": " << r.error;
        // This holds for the trickled answer as well, whose status line did arrive: an answer cut
        // short is reported as a failure and not by its status.
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(
            log.Contains(LogLevel::Warning, "http: GET " + LoggablePath(c.url) + " failed"));
    }
}

TEST_F(HttpClientTest, ADroppedRequestIsSentOnceMoreWithItsKeyAndAnsweredOnce) {
    Install();
    struct Case {
        std::string what;
        HttpMethod method;
        bool keyed;
        // How many requests the fake drops before it answers. With 1 the repeat gets through; with
        // 2 the repeat is lost as well.
        int drops;
        DroppingServer::How how;
        int requestsSeen;
        int status;  // 0: the handler sees the drop
    };
    // Two requests seen is the most in any row, so a second drop ends in failure and not in a
    // third try. GET and PUT may be repeated without a key because doing them twice has the effect
    // of doing them once; a POST without one could pay twice.
    const Case cases[] = {
        {"keyed POST, closed once", HttpMethod::Post, true, 1, DroppingServer::How::Close, 2, 200},
        {"keyed POST, reset once", HttpMethod::Post, true, 1, DroppingServer::How::Reset, 2, 200},
        {"keyed POST, dropped twice", HttpMethod::Post, true, 2, DroppingServer::How::Close, 2, 0},
        {"GET, closed once", HttpMethod::Get, false, 1, DroppingServer::How::Close, 2, 200},
        {"PUT, reset once", HttpMethod::Put, false, 1, DroppingServer::How::Reset, 2, 200},
        {"POST without a key is not sent twice", HttpMethod::Post, false, 1,
         DroppingServer::How::Close, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DroppingServer fake(c.drops, c.how, R"({"result": "paid"})");
        HttpHeaders headers{{"Content-Type", "application/json"}};
        const std::string key = NewIdempotencyKey();
        if (c.keyed) headers.emplace_back("Idempotency-Key", key);
        HttpResponse r =
            Exchange(Request(c.method, fake.Url("/v1/functions/withdraw"),
                             c.method == HttpMethod::Get ? "" : R"({"amount": 50})", headers));
        EXPECT_EQ(r.status, c.status) << r.error;
        if (c.status == 0) {
            EXPECT_EQ(r.failure, HttpFailure::Dropped);
        }
        if (c.status == 200) {
            EXPECT_EQ(r.body, R"({"result": "paid"})");
        }
        std::vector<std::string> seen = fake.Requests();
        ASSERT_EQ(int(seen.size()), c.requestsSeen);
        for (const std::string& raw : seen) {
            // Both sends must carry the same key, since that is how a server can tell a repeat
            // from a new order. Rows without a key expect the header to be absent, which reads as
            // an empty string.
            EXPECT_EQ(hrtest::RawHeader(raw, "Idempotency-Key"), c.keyed ? key : "");
            if (c.method != HttpMethod::Get) {
                EXPECT_NE(raw.find(R"({"amount": 50})"), std::string::npos)
                    << "the body went again";
            }
        }
    }
}

TEST_F(HttpClientTest, IdempotencyKeysAreFreshAndHold128BitsInHex) {
    // 32 hex digits of 4 bits each make the 128 bits; capitals or dashes would not match.
    const std::regex hex("^[0-9a-f]{32}$");
    std::string a = NewIdempotencyKey(), b = NewIdempotencyKey();
    EXPECT_TRUE(std::regex_match(a, hex)) << a;
    EXPECT_TRUE(std::regex_match(b, hex)) << b;
    EXPECT_NE(a, b);
}

TEST_F(HttpClientTest, LogLinesShowMethodPathStatusAndNoSecret) {
    hrtest::TestServer server;
    Install();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // Opened before the login so that its log line is captured too.
    LogCapture log;
    HttpResponse login =
        Exchange(Request(HttpMethod::Post, base + "/v1/login/custom-id",
                         R"({"custom_id": "device-secret", "create_account": true})"));
    const std::string ticket = json::parse(login.body)["session_ticket"];
    // An empty ticket would be found at position 0 of any line, and the search at the end would
    // say nothing about secrets.
    ASSERT_FALSE(ticket.empty());
    HttpHeaders auth{{"Authorization", "Bearer " + ticket}};
    // A careless caller puts the ticket into the address as well: the log still never shows it.
    Exchange(Request(HttpMethod::Get, base + "/v1/account?session_ticket=" + ticket, "", auth));
    // The same kind of address on a port where nobody listens, because failures are logged by a
    // separate warning that must leave the query out as well.
    Exchange(Request(HttpMethod::Get,
                     "http://127.0.0.1:" + std::to_string(hrtest::UnusedPort()) +
                         "/v1/account?verifier=" + ticket,
                     "", auth));

    EXPECT_TRUE(log.Contains(LogLevel::Info, "http: POST /v1/login/custom-id 200 ("));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "http: GET /v1/account 200 ("));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "http: GET /v1/account failed: "));
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.text.find(ticket), std::string::npos) << line.text;
        // Looking for the question mark catches any part of a query that gets logged, even one
        // without the ticket in it.
        EXPECT_EQ(line.text.find('?'), std::string::npos) << line.text;
    }
}

}  // namespace
