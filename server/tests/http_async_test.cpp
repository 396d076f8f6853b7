// Answers that come later: a handler hands its Responder to another thread, and the connection
// waits for it without holding a serving thread. The listener runs here with its own handler.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/http_listener.hpp"
#include "raw_connection.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using hoserush::server::HttpListener;
using hoserush::server::HttpRequest;
using hoserush::server::HttpResponse;
using hoserush::server::ListenerOptions;
using hoserush::server::Responder;

HttpResponse Text(std::string body) {
    HttpResponse r;
    r.body = std::move(body);
    return r;
}

// Paths: /now/<tag> answers at once; /later/<tag> from another thread 100 ms on; /held/<tag>
// waits for the test; /drop/<tag> lets its Responder go; /throw/<tag> throws; /address gives the
// peer's address. Every answer's body is the path.
class LateAnswers : public ::testing::Test {
protected:
    void Start(ListenerOptions options = {}, const std::string& host = "127.0.0.1") {
        options.threads = 1;  // a serving thread held by a handler would show at once
        listener = std::make_unique<HttpListener>(
            [this](HttpRequest&& r, Responder done) { Handle(std::move(r), std::move(done)); },
            options);
        port = listener->Bind(host, 0);
        listener->Start();
    }

    void TearDown() override {
        listener.reset();
        // Late answers still on their way land after Stop.
        for (auto& t : workers) t.join();
    }

    void Handle(HttpRequest&& r, Responder done) {
        const std::string path = r.target;
        if (path.rfind("/now/", 0) == 0) {
            done(Text(path));
        } else if (path.rfind("/later/", 0) == 0) {
            std::lock_guard lock(mutex);
            workers.emplace_back([path, done = std::move(done)]() mutable {
                std::this_thread::sleep_for(100ms);
                done(Text(path));
            });
        } else if (path.rfind("/held/", 0) == 0) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(done));
            changed.notify_all();
        } else if (path.rfind("/throw/", 0) == 0) {
            throw std::runtime_error("handler failed");
        } else if (path == "/address") {
            done(Text(r.remote_address));
        } else if (path.rfind("/drop/", 0) != 0) {
            done(Text("unknown"));
        }
    }

    // The next Responder a /held request left with the test.
    Responder TakeHeld() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [this] { return !held.empty(); });
        if (held.empty()) return {};
        Responder r = std::move(held.front());
        held.erase(held.begin());
        return r;
    }

    std::unique_ptr<HttpListener> listener;
    int port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Responder> held;
    std::vector<std::thread> workers;
};

TEST_F(LateAnswers, AWaitingAnswerHoldsUpNoOtherConnectionAndPipelinedAnswersKeepTheirOrder) {
    Start();
    RawConnection waiting(port);
    ASSERT_TRUE(waiting.Send(Get("/now/1") + Get("/held/2") + Get("/now/3") + Get("/later/4") +
                             Get("/now/5")));
    auto first = waiting.Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "/now/1") << "an answer before the waiting one goes out at once";
    Responder held = TakeHeld();
    ASSERT_TRUE(held);

    // The one serving thread is free: other connections, and late answers of theirs, go on.
    for (int i = 0; i < 3; ++i) {
        RawConnection other(port);
        ASSERT_TRUE(other.Send(Get("/now/other") + Get("/later/other") + Get("/now/after")));
        for (const char* expected : {"/now/other", "/later/other", "/now/after"}) {
            auto r = other.Read();
            ASSERT_TRUE(r) << expected;
            EXPECT_EQ(r->body, expected);
        }
    }
    EXPECT_FALSE(waiting.Read(false, 100ms)) << "an answer overtook the one still waiting";

    std::thread answer([h = std::move(held)]() mutable { h(Text("/held/2")); });
    answer.join();
    for (const char* expected : {"/held/2", "/now/3", "/later/4", "/now/5"}) {
        auto r = waiting.Read();
        ASSERT_TRUE(r) << expected;
        EXPECT_EQ(r->body, expected);
    }
}

// A connection's socket is watched edge-triggered: what arrives while its request waits for an
// answer is reported then, and must still be read once the answer has gone out.
TEST_F(LateAnswers, WhatArrivesWhileARequestWaitsIsReadOnceItIsAnswered) {
    Start();
    RawConnection more(port), closing(port);
    ASSERT_TRUE(more.Send(Get("/held/1")));
    Responder first = TakeHeld();
    ASSERT_TRUE(first);
    // The next request comes while the first waits; so does a head larger than one read.
    ASSERT_TRUE(
        more.Send(Get("/now/2") + Get("/now/3", "X-Pad: " + std::string(9000, 'p') + "\r\n")));
    ASSERT_TRUE(closing.Send(Get("/held/4")));
    Responder second = TakeHeld();
    ASSERT_TRUE(second);
    // This client has sent all it will: its answer still comes, then the end.
    ::shutdown(closing.fd(), SHUT_WR);
    std::this_thread::sleep_for(50ms);
    first(Text("/held/1"));
    second(Text("/held/4"));
    for (const char* expected : {"/held/1", "/now/2", "/now/3"}) {
        auto r = more.Read();
        ASSERT_TRUE(r) << expected;
        EXPECT_EQ(r->body, expected);
    }
    auto last = closing.Read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "/held/4");
    EXPECT_TRUE(closing.ClosedWithin(2s));
}

TEST_F(LateAnswers, ManyConnectionsWaitAtOnceOnOneServingThread) {
    Start();
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < 50; ++i) {
        conns.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(conns.back()->Send(Get("/later/" + std::to_string(i)) + Get("/now/x")));
    }
    for (int i = 0; i < 50; ++i) {
        auto r = conns[i]->Read();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->body, "/later/" + std::to_string(i));
        auto next = conns[i]->Read();
        ASSERT_TRUE(next) << i;
        EXPECT_EQ(next->body, "/now/x");
    }
}

TEST_F(LateAnswers, AHandlerThatNeverAnswersGets500AndTheConnectionGoesOn) {
    Start();
    for (const char* path : {"/drop/1", "/throw/1"}) {
        RawConnection conn(port);
        ASSERT_TRUE(conn.Send(Get(path) + Get("/now/next")));
        auto r = conn.Read();
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 500) << path;
        EXPECT_EQ(r->json["error"], "internal") << path;
        auto next = conn.Read();
        ASSERT_TRUE(next) << path;
        EXPECT_EQ(next->body, "/now/next") << path;
    }
    // A held Responder moved over by another lets the replaced one answer 500 the same way.
    RawConnection a(port), b(port);
    ASSERT_TRUE(a.Send(Get("/held/a")));
    Responder first = TakeHeld();
    ASSERT_TRUE(b.Send(Get("/held/b")));
    Responder second = TakeHeld();
    first = std::move(second);
    auto dropped = a.Read();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, 500);
    first(Text("/held/b"));
    first(Text("a second answer"));  // only the first counts
    ASSERT_TRUE(b.Send(Get("/now/b")));
    for (const char* expected : {"/held/b", "/now/b"}) {
        auto r = b.Read();
        ASSERT_TRUE(r) << expected;
        EXPECT_EQ(r->body, expected);
    }
}

TEST_F(LateAnswers, RequestsBeingHandledAreNeverEvicted) {
    ListenerOptions options;
    options.max_connections = 2;
    Start(options);
    RawConnection p1(port), p2(port);
    ASSERT_TRUE(p1.Send(Get("/held/1")));
    Responder h1 = TakeHeld();
    ASSERT_TRUE(p2.Send(Get("/held/2")));
    Responder h2 = TakeHeld();
    ASSERT_TRUE(h1 && h2);

    RawConnection turned_away(port);
    auto busy = turned_away.Read();
    ASSERT_TRUE(busy) << "nothing could make room, so the newcomer is told";
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->json["error"], "server_busy");
    EXPECT_TRUE(turned_away.ClosedWithin(5s));

    h1(Text("/held/1"));
    auto r1 = p1.Read();
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->body, "/held/1");
    // p1 is idle now and makes room; p2 still waits and stays.
    RawConnection newcomer(port);
    EXPECT_TRUE(p1.ClosedWithin(5s));
    h2(Text("/held/2"));
    auto r2 = p2.Read();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "/held/2");
    ASSERT_TRUE(newcomer.Send(Get("/now/n")));
    EXPECT_TRUE(newcomer.Read());
}

TEST_F(LateAnswers, StopWithWaitingConnectionsClosesThemAndLateAnswersGoNowhere) {
    ListenerOptions options;
    options.keep_alive = 60s;
    Start(options);
    RawConnection a(port), b(port), idle(port);
    ASSERT_TRUE(a.Send(Get("/held/a") + Get("/now/behind")));
    ASSERT_TRUE(b.Send(Get("/held/b")));
    Responder ha = TakeHeld();
    Responder hb = TakeHeld();
    ASSERT_TRUE(idle.Send(Get("/now/idle")));
    ASSERT_TRUE(idle.Read());
    // Another answer on its way from a worker while the listener stops.
    RawConnection late(port);
    ASSERT_TRUE(late.Send(Get("/later/stop")));

    listener->Stop();
    for (RawConnection* c : {&a, &b, &idle})
        EXPECT_TRUE(c->ClosedWithin(5s)) << "a connection outlived Stop";
    ha(Text("after stop"));  // answered after Stop: nothing happens
    listener.reset();
    hb = Responder();  // abandoned after the listener is gone: its 500 goes nowhere
    EXPECT_TRUE(late.ClosedWithin(5s));
}

TEST_F(LateAnswers, TheHandlerSeesThePeersAddressWithoutItsPort) {
    Start();
    struct Case {
        const char* source;
        const char* expected;
    };
    for (const Case& k :
         {Case{"", "127.0.0.1"}, Case{"127.0.0.2", "127.0.0.2"}, Case{"127.0.0.9", "127.0.0.9"}}) {
        RawConnection conn(port, 0, k.source);
        ASSERT_TRUE(conn.Send(Get("/address")));
        auto r = conn.Read();
        ASSERT_TRUE(r) << k.source;
        EXPECT_EQ(r->body, k.expected);
    }
    // Over IPv6 where loopback has it; a dual-stack listener names a v4 peer as v4.
    listener.reset();
    try {
        Start({}, "::");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 here: " << e.what();
    }
    for (const Case& k : {Case{"::1", "::1"}, Case{"127.0.0.3", "127.0.0.3"}}) {
        RawConnection conn(port, 0, k.source);
        if (!conn.connected()) GTEST_SKIP() << "the IPv6 listener takes no " << k.source;
        ASSERT_TRUE(conn.Send(Get("/address")));
        auto r = conn.Read();
        ASSERT_TRUE(r) << k.source;
        EXPECT_EQ(r->body, k.expected);
    }
}

}  // namespace
}  // namespace hrtest
