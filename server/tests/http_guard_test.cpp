// The HTTP core under hostile clients: trickled heads and bodies, too many connections from one
// address or in all. Real sockets on loopback; attackers spread over 127.0.0.2 and up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "config.hpp"
#include "raw_connection.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// Reads what a connection has without waiting. False once it has ended (EOF or reset).
bool StillOpen(int fd, std::string& received) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

TEST(HttpGuard, ASlowLorisIsCutAtTheHeadDeadlineWhileRealClientsAreServed) {
    constexpr int kAttackers = 1500, kAddresses = 10;
    // Both ends of every attacker live in this process.
    if (!RaiseDescriptorLimit(2 * kAttackers + 512))
        GTEST_SKIP() << "the descriptor hard limit is below " << 2 * kAttackers + 512;
    // A keep-alive timeout far past the test: only the head deadline can end the attackers.
    TestServer srv([](Settings& s) {
        s.request_head_timeout = 1s;
        s.keep_alive = 120s;
    });
    Player p = srv.client().Login("loris-victim");

    std::vector<std::unique_ptr<RawConnection>> attackers;
    for (int i = 0; i < kAttackers; ++i) {
        attackers.push_back(std::make_unique<RawConnection>(
            srv.port(), 0, "127.0.0." + std::to_string(2 + i % kAddresses)));
        ASSERT_TRUE(attackers.back()->connected()) << "attacker " << i;
    }
    // One byte of a head that never ends, to every attacker every 100 ms.
    const std::string head = "GET /v1/leaderboards/PlayerScore HTTP/1.1\r\nX-Pad: ";
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (std::size_t round = 0; !stop; ++round) {
            char byte = round < head.size() ? head[round] : 'a';
            for (auto& a : attackers) ::send(a->fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(100ms);
        }
    });

    // A real client, on one connection and on fresh ones, is answered all along.
    RawConnection client(srv.port());
    const std::string ask = Get("/v1/account", "Authorization: Bearer " + p.ticket + "\r\n");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.Send(ask));
        auto r = client.Read(false, 2s);
        ASSERT_TRUE(r) << "request " << i << " unanswered during the attack";
        EXPECT_EQ(r->status, 200) << r->body;
        RawConnection fresh(srv.port());
        ASSERT_TRUE(fresh.Send(ask));
        auto f = fresh.Read(false, 2s);
        ASSERT_TRUE(f) << "fresh connection " << i << " unanswered during the attack";
        EXPECT_EQ(f->status, 200);
        std::this_thread::sleep_for(50ms);
    }

    // Every attacker is cut while it still trickles; none was turned away at the door.
    std::vector<std::string> received(kAttackers);
    std::vector<bool> open(kAttackers, true);
    int still_open = kAttackers;
    for (auto give_up = std::chrono::steady_clock::now() + 20s;
         still_open > 0 && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(50ms);
        for (int i = 0; i < kAttackers; ++i)
            if (open[i] && !StillOpen(attackers[i]->fd(), received[i])) {
                open[i] = false;
                --still_open;
            }
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(still_open, 0) << "attackers never closed";
    for (int i = 0; i < kAttackers; ++i) {
        if (!received[i].empty()) {
            ASSERT_EQ(received[i].rfind("HTTP/1.1 408 ", 0), 0u)
                << "attacker " << i << " got " << received[i];
        }
    }
    // The server is itself again.
    ASSERT_TRUE(client.Send(ask));
    auto after = client.Read(false, 5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(HttpGuard, TrickledHeadsAndBodiesAreCutAndPromptOnesServed) {
    TestServer srv([](Settings& s) {
        s.request_head_timeout = 1s;
        s.request_body_timeout = 1s;
        s.keep_alive = 120s;
    });
    Player p = srv.client().Login("trickle");
    const std::string body =
        R"({"args": {"symbol": "BTC"}, "pad": ")" + std::string(200, 'x') + "\"}";
    const std::string post = Post("/v1/functions/GetBalance", body, p.ticket);
    const std::size_t head_end = post.find("\r\n\r\n") + 4;
    struct Case {
        const char* name;
        std::string sent_at_once;  // then the rest one byte every 50 ms
        std::string trickled;
        bool answered_first;  // a whole request comes before the trickle
    };
    const Case slow[] = {
        {"head", "", post.substr(0, head_end), false},
        {"body", post.substr(0, head_end), post.substr(head_end), false},
        {"second head on a kept-alive connection", Get("/v1/nothing") + "P", post.substr(1), true},
    };
    for (const auto& k : slow) {
        RawConnection conn(srv.port());
        ASSERT_TRUE(conn.Send(k.sent_at_once)) << k.name;
        if (k.answered_first) {
            auto first = conn.Read();
            ASSERT_TRUE(first) << k.name;
            EXPECT_EQ(first->status, 404) << k.name;
        }
        std::string received;
        std::size_t sent = 0;
        // The whole request would take 10 s or more at this pace.
        while (sent < k.trickled.size() && StillOpen(conn.fd(), received)) {
            ASSERT_TRUE(::send(conn.fd(), &k.trickled[sent++], 1, MSG_NOSIGNAL) == 1 ||
                        !StillOpen(conn.fd(), received));
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_LT(sent, k.trickled.size()) << k.name << ": the request was never cut";
        if (!received.empty()) {
            EXPECT_EQ(received.rfind("HTTP/1.1 408 ", 0), 0u) << k.name << ": " << received;
        }
    }
    // The same request in a few pieces well within the deadlines is served.
    for (std::size_t cut : {std::size_t{10}, head_end - 3, head_end, head_end + 50}) {
        RawConnection conn(srv.port());
        ASSERT_TRUE(conn.Send(post.substr(0, cut)));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(conn.Send(post.substr(cut)));
        auto r = conn.Read();
        ASSERT_TRUE(r) << "cut at " << cut;
        EXPECT_EQ(r->status, 200) << "cut at " << cut << ": " << r->body;
    }
}

TEST(HttpGuard, AFullAddressIsRefusedWhileAnotherIsServed) {
    TestServer srv([](Settings& s) { s.max_connections_per_address = 3; });
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(srv.port(), 0, "127.0.0.2"));
        ASSERT_TRUE(held.back()->Send(Get("/v1/nothing")));
        ASSERT_TRUE(held.back()->Read()) << i;
    }
    RawConnection over(srv.port(), 0, "127.0.0.2");
    auto refused = over.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->json["error"], "too_many_connections");
    EXPECT_EQ(refused->headers["connection"], "close");
    EXPECT_TRUE(over.ClosedWithin(5s));

    RawConnection other(srv.port(), 0, "127.0.0.3");
    ASSERT_TRUE(other.Send(Get("/v1/nothing")));
    auto served = other.Read();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 404);
    for (auto& h : held) {
        ASSERT_TRUE(h->Send(Get("/v1/nothing")));
        EXPECT_TRUE(h->Read()) << "a held connection was closed by the refusal";
    }

    // A connection that closes gives its place back.
    held.pop_back();
    bool admitted = false;
    for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
        RawConnection again(srv.port(), 0, "127.0.0.2");
        ASSERT_TRUE(again.Send(Get("/v1/nothing")));
        auto r = again.Read();
        ASSERT_TRUE(r);
        admitted = r->status == 404;
        if (!admitted) std::this_thread::sleep_for(20ms);  // the close is still on its way
    }
    EXPECT_TRUE(admitted);
}

TEST(HttpGuard, AtTheTotalCapTheOldestIdleGoesFirstThenTheOldestHead) {
    // One serving thread: each connection's state is settled before the next accept is served.
    TestServer srv([](Settings& s) {
        s.max_connections = 3;
        s.http_threads = 1;
    });
    // A request answered with part of the next head behind it: waiting for its head.
    auto waiting_head = [&](RawConnection& c, const std::string& path) {
        ASSERT_TRUE(c.Send(Get(path) + "GET /v1/next HTTP/1.1\r\nHo"));
        ASSERT_TRUE(c.Read());
    };
    auto idle = [&](RawConnection& c) {
        ASSERT_TRUE(c.Send(Get("/v1/nothing")));
        ASSERT_TRUE(c.Read());
    };
    RawConnection head(srv.port());
    waiting_head(head, "/v1/first");
    RawConnection idle1(srv.port()), idle2(srv.port());
    idle(idle1);
    idle(idle2);

    RawConnection new1(srv.port());  // the oldest idle makes room, not the older head
    EXPECT_TRUE(idle1.ClosedWithin(5s));
    RawConnection new2(srv.port());  // a fresh connection is idle too, but newer
    EXPECT_TRUE(idle2.ClosedWithin(5s));
    waiting_head(new1, "/v1/new1");
    waiting_head(new2, "/v1/new2");

    // Nothing idle left: the oldest head goes, with a word where the socket takes it.
    RawConnection new3(srv.port());
    auto evicted = head.Read();
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->status, 503);
    EXPECT_EQ(evicted->json["error"], "server_busy");
    EXPECT_TRUE(head.ClosedWithin(5s));
    for (RawConnection* c : {&new1, &new2}) {
        ASSERT_TRUE(c->Send("st: t\r\n\r\n"));
        auto r = c->Read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->json["message"], "No such path: /v1/next");
    }
    ASSERT_TRUE(new3.Send(Get("/v1/nothing")));
    EXPECT_TRUE(new3.Read());
}

TEST(HttpGuard, SettingsReachTheServerWithTheirDefaults) {
    using hoserush::server::ParseCommandLine;
    auto defaults = ParseCommandLine({"hoserush-server", "--db", "x.db"});
    ASSERT_FALSE(defaults.exit_code) << defaults.output;
    EXPECT_EQ(defaults.settings.request_head_timeout, 10s);
    EXPECT_EQ(defaults.settings.request_body_timeout, 30s);
    EXPECT_EQ(defaults.settings.max_connections, 4096u);
    EXPECT_EQ(defaults.settings.max_connections_per_address, 256u);
    auto given = ParseCommandLine({"hoserush-server", "--db", "x.db", "--request-head-timeout", "3",
                                   "--request-body-timeout", "4", "--max-connections", "50",
                                   "--max-connections-per-address", "5"});
    ASSERT_FALSE(given.exit_code) << given.output;
    EXPECT_EQ(given.settings.request_head_timeout, 3s);
    EXPECT_EQ(given.settings.request_body_timeout, 4s);
    EXPECT_EQ(given.settings.max_connections, 50u);
    EXPECT_EQ(given.settings.max_connections_per_address, 5u);
    for (const char* bad : {"--request-head-timeout", "--request-body-timeout", "--max-connections",
                            "--max-connections-per-address"}) {
        auto refused = ParseCommandLine({"hoserush-server", "--db", "x.db", bad, "0"});
        EXPECT_TRUE(refused.exit_code) << bad << " 0 was accepted";
    }
}

}  // namespace
}  // namespace hrtest
