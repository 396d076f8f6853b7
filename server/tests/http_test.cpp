// The HTTP core against raw sockets: framing, pipelining, slow readers, limits, keep-alive;
// and its request parser on bytes cut anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/http_message.hpp"
#include "raw_connection.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// A GET whose request line, headers and blank line take exactly `size` bytes.
std::string HeadOfSize(std::size_t size) {
    std::size_t base = Get("/v1/nothing", "X-Pad: \r\n").size();
    std::string request = Get("/v1/nothing", "X-Pad: " + std::string(size - base, 'a') + "\r\n");
    EXPECT_EQ(request.size(), size);
    return request;
}

class HttpCoreTest : public ::testing::Test {
protected:
    TestServer srv{[](Settings& s) { s.keep_alive = std::chrono::seconds(1); }};
    Player p = srv.client().Login("http-core");
    const std::string balance_body = R"({"args": {"symbol": "BTC"}})";
};

TEST_F(HttpCoreTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.connected());
    // Several requests in one write, the last one split across two more writes.
    std::string batch;
    for (int i = 0; i < 20; ++i)
        batch += i % 2 ? Get("/v1/nothing-" + std::to_string(i))
                       : Post("/v1/functions/GetBalance", balance_body, p.ticket);
    std::string last = Post("/v1/functions/GetBalance", balance_body, p.ticket);
    ASSERT_TRUE(conn.Send(batch + last.substr(0, 10)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(conn.Send(last.substr(10, last.size() - 15)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(conn.Send(last.substr(last.size() - 5)));
    for (int i = 0; i <= 20; ++i) {
        auto r = conn.Read();
        ASSERT_TRUE(r) << "answer " << i;
        if (i % 2) {
            EXPECT_EQ(r->status, 404) << i;
            EXPECT_EQ(r->json["message"], "No such path: /v1/nothing-" + std::to_string(i));
        } else {
            EXPECT_EQ(r->status, 200) << i << " " << r->body;
            EXPECT_EQ(r->json["result"]["success"], true) << i;
            EXPECT_EQ(r->headers["content-type"], "application/json; charset=utf-8");
        }
        EXPECT_EQ(r->headers.count("connection"), 0u) << "HTTP/1.1 stays open by default";
    }
}

TEST_F(HttpCoreTest, ASlowReaderGetsEveryAnswerAndHoldsUpNoOtherClient) {
    // About 8 MB of answers, more than the socket buffers on both sides can hold, to a client
    // that does not read at first: the server has to wait for room and go on where it stopped.
    constexpr int kRequests = 2000;
    const std::string long_name(4000, 'n');
    RawConnection slow(srv.port(), 4096);
    ASSERT_TRUE(slow.connected());
    std::string batch;
    for (int i = 0; i < kRequests; ++i) batch += Get("/v1/" + long_name + std::to_string(i));
    std::thread writer([&] { slow.Send(batch); });

    // Meanwhile another client is served as usual.
    std::this_thread::sleep_for(100ms);
    RawConnection other(srv.port());
    ASSERT_TRUE(other.Send(Post("/v1/functions/GetBalance", balance_body, p.ticket)));
    auto answer = other.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    for (int i = 0; i < kRequests; ++i) {
        auto r = slow.Read();
        ASSERT_TRUE(r) << "answer " << i;
        ASSERT_EQ(r->json["message"], "No such path: /v1/" + long_name + std::to_string(i));
    }
    writer.join();
}

// Requests that wait on a lane (every POST) are answered from another thread, often before their
// serving thread has put the connection away: their bytes and their order hold all the same,
// also while a slow reader keeps the answers queued.
TEST_F(HttpCoreTest, PipelinedAnswersFromALaneKeepTheirBytesAndOrderForASlowReader) {
    constexpr int kRequests = 2000;
    const std::string long_name(4000, 'n');
    RawConnection slow(srv.port(), 4096);
    ASSERT_TRUE(slow.connected());
    std::string batch;
    for (int i = 0; i < kRequests; ++i)
        batch += Post("/v1/" + long_name + std::to_string(i), "{}", "");
    std::thread writer([&] { slow.Send(batch); });
    std::this_thread::sleep_for(100ms);
    int i = 0;
    for (; i < kRequests; ++i) {
        auto r = slow.Read();
        if (!r) break;
        if (r->json["message"] != "No such path: /v1/" + long_name + std::to_string(i)) break;
    }
    EXPECT_EQ(i, kRequests) << "answer " << i << " missing, garbled or out of order";
    writer.join();
}

TEST_F(HttpCoreTest, ConnectionCloseAndHttp10AreHonoured) {
    struct Case {
        const char* name;
        std::string request;
        bool stays_open;
    };
    const Case cases[] = {
        {"1.1 default", Get("/v1/nothing"), true},
        {"1.1 close", Get("/v1/nothing", "Connection: close\r\n"), false},
        {"1.1 close among tokens", Get("/v1/nothing", "Connection: TE, Close\r\n"), false},
        {"1.0 default", "GET /v1/nothing HTTP/1.0\r\n\r\n", false},
        {"1.0 keep-alive", "GET /v1/nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& k : cases) {
        RawConnection conn(srv.port());
        // A second request behind the first: answered only when the connection stays open.
        ASSERT_TRUE(conn.Send(k.request + Get("/v1/second")));
        auto r = conn.Read();
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(r->status, 404) << k.name;
        if (k.stays_open) {
            EXPECT_NE(r->headers["connection"], "close") << k.name;
            auto second = conn.Read();
            ASSERT_TRUE(second) << k.name;
            EXPECT_EQ(second->json["message"], "No such path: /v1/second") << k.name;
        } else {
            EXPECT_EQ(r->headers["connection"], "close") << k.name;
            EXPECT_TRUE(conn.ClosedWithin(5s)) << k.name;
        }
    }
}

TEST_F(HttpCoreTest, IdleConnectionsCloseAfterTheKeepAliveTimeoutAndBusyOnesStay) {
    RawConnection idle(srv.port());
    ASSERT_TRUE(idle.Send(Get("/v1/nothing")));
    ASSERT_TRUE(idle.Read());
    RawConnection silent(srv.port());  // connected, never a byte
    // Active within the timeout keeps a connection open.
    RawConnection busy(srv.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(busy.Send(Get("/v1/nothing")));
        ASSERT_TRUE(busy.Read());
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(idle.ClosedWithin(5s));
    EXPECT_TRUE(silent.ClosedWithin(5s));
    ASSERT_TRUE(busy.Send(Get("/v1/nothing")));
    EXPECT_TRUE(busy.Read());
}

TEST_F(HttpCoreTest, RefusedRequestsGetAJsonErrorAndTheConnectionCloses) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* error;
    };
    const std::string big_body(64 * 1024 + 1, 'x');
    // Larger than the socket buffers: the client is still sending when the answer is ready, and
    // a server that closed at once would reset the connection under it.
    const std::string huge_body(512 * 1024, 'x');
    const Case cases[] = {
        {"body over the limit", Post("/v1/functions/GetBalance", big_body, p.ticket), 413,
         "payload_too_large"},
        {"headers over 16 KiB",
         Get("/v1/nothing", "X-Pad: " + std::string(16 * 1024, 'a') + "\r\n"), 431,
         "header_too_large"},
        {"body far over the limit", Post("/v1/functions/GetBalance", huge_body, p.ticket), 413,
         "payload_too_large"},
        {"headers one byte over 16 KiB", HeadOfSize(16 * 1024 + 1), 431, "header_too_large"},
        {"request line over 16 KiB", Get("/" + std::string(17 * 1024, 'a')), 414, "uri_too_long"},
        {"chunked body",
         "POST /v1/functions/GetBalance HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\n{}\r\n0\r\n\r\n",
         411, "length_required"},
        {"no version", "GET /v1/nothing\r\n\r\n", 400, "bad_request"},
        {"unknown version", "GET /v1/nothing HTTP/2.0\r\n\r\n", 505, "http_version_not_supported"},
        {"space in target", "GET /v1/a b HTTP/1.1\r\n\r\n", 400, "bad_request"},
        {"header without colon", Get("/v1/nothing", "Broken\r\n"), 400, "bad_request"},
        {"space before colon", Get("/v1/nothing", "Host : t\r\n"), 400, "bad_request"},
        {"folded header", Get("/v1/nothing", "X-A: 1\r\n  2\r\n"), 400, "bad_request"},
        {"bad length", Get("/v1/nothing", "Content-Length: 1x\r\n"), 400, "bad_request"},
        {"negative length", Get("/v1/nothing", "Content-Length: -1\r\n"), 400, "bad_request"},
        {"two lengths", Get("/v1/nothing", "Content-Length: 1\r\nContent-Length: 2\r\n") + "{}",
         400, "bad_request"},
        {"length list", Get("/v1/nothing", "Content-Length: 2, 2\r\n") + "{}", 400, "bad_request"},
        // Lines end with CRLF only: a proxy that reads a bare LF otherwise frames differently.
        {"bare LF line ends", "GET /v1/nothing HTTP/1.1\nHost: t\n\n", 400, "bad_request"},
        {"bare LF inside the head", Get("/v1/nothing", "X-A: 1\nContent-Length: 5\r\n"), 400,
         "bad_request"},
        {"garbled connection list", Get("/v1/nothing", "Connection: keep-a\x9bive\r\n"), 400,
         "bad_request"},
        {"garbled proxy connection list", Get("/v1/nothing", "Proxy-Connection: close;x\r\n"), 400,
         "bad_request"},
    };
    for (const auto& k : cases) {
        RawConnection conn(srv.port());
        // The whole request goes out before anything is read, as a plain client would do it.
        ASSERT_TRUE(conn.Send(k.request + Get("/v1/after"))) << k.name;
        auto r = conn.Read();
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(r->status, k.status) << k.name << ": " << r->body;
        EXPECT_EQ(r->json["error"], k.error) << k.name << ": " << r->body;
        EXPECT_TRUE(r->json["message"].is_string()) << k.name;
        EXPECT_EQ(r->headers["connection"], "close") << k.name;
        EXPECT_TRUE(conn.ClosedWithin(5s)) << k.name << ": nothing after a refusal is answered";
    }
    // The limits are exact: a body and a head right at them are served.
    std::string pad = R"({"args": {"symbol": "BTC"}, "pad": ")";
    std::string fits = pad + std::string(64 * 1024 - pad.size() - 2, 'x') + "\"}";
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.Send(Post("/v1/functions/GetBalance", fits, p.ticket)));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    ASSERT_TRUE(conn.Send(HeadOfSize(16 * 1024)));
    r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

TEST_F(HttpCoreTest, HeadersAreCaseInsensitiveAndExpectContinueIsAnswered) {
    RawConnection conn(srv.port());
    ASSERT_TRUE(
        conn.Send("POST /v1/functions/GetBalance HTTP/1.1\r\nhost: t\r\n"
                  "AUTHORIZATION: Bearer " +
                  p.ticket + "\r\ncontent-LENGTH: " + std::to_string(balance_body.size()) +
                  "\r\nexpect: 100-continue\r\n\r\n"));
    auto go_on = conn.Read();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(conn.Send(balance_body));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->json["result"]["success"], true);
    // HEAD answers like GET without the body.
    ASSERT_TRUE(conn.Send("HEAD /v1/account HTTP/1.1\r\nAuthorization: Bearer " + p.ticket +
                          "\r\n\r\n" + Get("/v1/nothing")));
    auto head = conn.Read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_NE(head->headers["content-length"], "0");
    // The next answer follows at once: no body was sent for HEAD.
    auto next = conn.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->json["message"], "No such path: /v1/nothing");
}

TEST(HttpCoreStop, StopClosesOpenConnectionsAndJoinsAtOnce) {
    auto srv =
        std::make_unique<TestServer>([](Settings& s) { s.keep_alive = std::chrono::seconds(60); });
    RawConnection idle(srv->port());
    ASSERT_TRUE(idle.Send(Get("/v1/nothing")));
    ASSERT_TRUE(idle.Read());
    RawConnection half(srv->port());
    ASSERT_TRUE(half.Send("GET /v1/nothing HTTP/1.1\r\n"));
    auto started = std::chrono::steady_clock::now();
    srv.reset();
    // Far below the keep-alive timeout: Stop does not wait for idle clients.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(idle.ClosedWithin(5s));
    EXPECT_TRUE(half.ClosedWithin(5s));
}

// What a head gets must not depend on where the bytes were cut on the way: the listener parses
// again each time more arrives and acts on the first head or refusal it sees.
TEST(RequestHeadParser, TheVerdictDoesNotDependOnHowTheBytesArrive) {
    constexpr std::size_t kMaxHead = 64;
    // 0: a head; otherwise the refusal's status; -1: more bytes needed.
    auto verdict = [](std::string_view data) {
        hoserush::server::RequestHead head;
        try {
            return hoserush::server::ParseRequestHead(data, kMaxHead, 1024, head) ? 0 : -1;
        } catch (const hoserush::server::Refusal& r) {
            return r.status;
        }
    };
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    std::string blank_lines;
    for (int i = 0; i < 30; ++i) blank_lines += "\r\n";
    const Case cases[] = {
        {"a plain head", "GET /a HTTP/1.1\r\nHost: t\r\n\r\n", 0},
        {"blank lines first", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", 0},
        // The request line starts just before the limit and ends after it.
        {"blank lines up to the limit", blank_lines + "GET /a HTTP/1.1\r\n\r\n", 414},
        {"a request line past the limit", "GET /" + std::string(80, 'a') + " HTTP/1.1\r\n\r\n",
         414},
        {"headers past the limit", Get("/a", "X-Pad: " + std::string(60, 'p') + "\r\n"), 431},
        {"a bare LF", "GET /a HTTP/1.1\nHost: t\r\n\r\n", 400},
        {"a garbled head", "GET /a HTTP/1.1\r\nNo colon\r\n\r\n", 400},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(verdict(k.bytes), k.status) << k.name;
        for (std::size_t cut = 0; cut < k.bytes.size(); ++cut) {
            int early = verdict(std::string_view(k.bytes).substr(0, cut));
            EXPECT_TRUE(early == -1 || early == k.status)
                << k.name << ": " << early << " after " << cut << " bytes";
        }
    }
}

}  // namespace
}  // namespace hrtest
