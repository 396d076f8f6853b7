// The HTTP core against raw sockets: framing, pipelining, slow readers, limits, keep-alive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>

#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// One parsed answer. A repeated header keeps its last value, and `json` is null when the body is
// empty or is not JSON.
struct RawReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    Json json;
};

// One client connection that writes bytes as given and reads answers itself.
class RawConnection {
public:
    // Opens a blocking loopback connection. The constructor only records a failed connect, so a
    // test that needs to tell this apart from a later failure asks connected() first.
    explicit RawConnection(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, because the window the client offers is settled during the
        // handshake. A small buffer makes the server run out of room to send sooner.
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Loops because send may take only part of the bytes. It blocks while the socket buffers are
    // full, so a caller that sends much without reading needs another thread for one of the two.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the whole test process instead of returning an error.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The next answer; nullopt when the connection ends or nothing comes within the wait.
    // `no_body`: the answer to HEAD, whose Content-Length announces a body that is not sent.
    std::optional<RawReply> Read(bool no_body = false, std::chrono::milliseconds wait = 10s) {
        std::size_t head_end;
        // The buffer is searched before the socket is touched: with pipelining, one recv can bring
        // several answers, and the next one may already be here.
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(wait)) return std::nullopt;
        RawReply reply;
        std::string head = buffer_.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        // "HTTP/1.1 200" is the shortest status line accepted, 12 characters; the code is the
        // three characters from index 9. Stray bytes in front of an answer, such as an unexpected
        // body, fail here too.
        if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) return std::nullopt;
        reply.status = std::stoi(status_line.substr(9, 3));
        // `line_end` is the CRLF in front of the next header. The last header has no CRLF inside
        // `head`, so find gives npos, substr runs to the end and the loop stops. An answer without
        // headers never enters it.
        while (line_end != std::string::npos) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string line = head.substr(start, line_end - start);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& ch : name) ch = static_cast<char>(std::tolower(ch));
            reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        // Without a Content-Length the body counts as empty, which fits an interim answer such as
        // 100. Chunked answers are not decoded.
        std::size_t length = !no_body && reply.headers.count("content-length")
                                 ? std::stoul(reply.headers["content-length"])
                                 : 0;
        // The 4 is the blank line's "\r\n\r\n", which `head_end` points at the start of.
        while (buffer_.size() < head_end + 4 + length)
            if (!Fill(wait)) return std::nullopt;
        reply.body = buffer_.substr(head_end + 4, length);
        // Takes out this answer only. Bytes behind it belong to the next one and stay for the next
        // Read or for ClosedWithin.
        buffer_.erase(0, head_end + 4 + length);
        reply.json = Json::parse(reply.body, nullptr, false);
        // A discarded value would throw when a test indexes it by key; a null one yields null, so
        // the test fails on a plain comparison.
        if (reply.json.is_discarded()) reply.json = nullptr;
        return reply;
    }

    // True when the server ends the connection (EOF or reset) within the wait, with no bytes
    // left unread.
    bool ClosedWithin(std::chrono::milliseconds wait) {
        // One deadline covers the whole wait; the 50 ms polls below only set how often it is
        // looked at.
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char ch[4096];
            ssize_t n = ::recv(fd_, ch, sizeof ch, 0);
            // 0 is an orderly end and a negative result a reset; both count as closed. Bytes an
            // earlier Read left in the buffer make the result false as well.
            if (n <= 0) return buffer_.empty();
            // Late bytes are kept, not dropped, so an answer nobody expected turns the result to
            // false once the connection ends.
            buffer_.append(ch, static_cast<std::size_t>(n));
        }
        return false;
    }

private:
    // Waits for one chunk and appends it. The wait therefore bounds each gap between chunks, not
    // the whole answer: a server that trickles bytes can keep Read going longer than `wait`.
    bool Fill(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    // Bytes received but not yet handed out as an answer; Read, Fill and ClosedWithin share it.
    std::string buffer_;
};

// `extra` is pasted in as it stands, so each header in it must bring its own CRLF. The blank line
// follows it.
std::string Post(const std::string& path, const std::string& body, const std::string& ticket,
                 const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + ticket +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// As in Post, `extra` goes in unchecked, which lets the tests send malformed header lines.
std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// A GET whose request line, headers and blank line take exactly `size` bytes.
std::string HeadOfSize(std::size_t size) {
    // The request with an empty pad is measured first, and the pad makes up the rest. That base is
    // 46 bytes, so 16384 takes 16338 letters. `size` must not be below the base, or the unsigned
    // subtraction wraps.
    std::size_t base = Get("/v1/nothing", "X-Pad: \r\n").size();
    std::string request = Get("/v1/nothing", "X-Pad: " + std::string(size - base, 'a') + "\r\n");
    EXPECT_EQ(request.size(), size);
    return request;
}

class HttpCoreTest : public ::testing::Test {
protected:
    // A timeout of one second keeps the idle test short. The server stands before the player
    // because the login below needs it running.
    TestServer srv{[](Settings& s) { s.keep_alive = std::chrono::seconds(1); }};
    Player p = srv.client().Login("http-core");
    const std::string balance_body = R"({"args": {"symbol": "BTC"}})";
};

TEST_F(HttpCoreTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.connected());
    // Several requests in one write, the last one split across two more writes.
    std::string batch;
    // Even places are POSTs answered with 200, odd ones GETs answered with 404. The number in each
    // GET's path comes back in its message, so a swapped answer shows.
    for (int i = 0; i < 20; ++i)
        batch += i % 2 ? Get("/v1/nothing-" + std::to_string(i))
                       : Post("/v1/functions/GetBalance", balance_body, p.ticket);
    std::string last = Post("/v1/functions/GetBalance", balance_body, p.ticket);
    // The first cut falls inside the request line, after "POST /v1/f"; the second leaves the last
    // 5 bytes of the body. The pauses give the server time to meet each piece on its own.
    ASSERT_TRUE(conn.Send(batch + last.substr(0, 10)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(conn.Send(last.substr(10, last.size() - 15)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(conn.Send(last.substr(last.size() - 5)));
    // 20 requests in the batch and the split one make 21 answers. The split one has index 20,
    // which is even, so it is checked as a POST.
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
    // The server repeats the path in its 404 message, so 2000 names of 4000 letters make the 8 MB.
    const std::string long_name(4000, 'n');
    RawConnection slow(srv.port(), 4096);
    ASSERT_TRUE(slow.connected());
    std::string batch;
    for (int i = 0; i < kRequests; ++i) batch += Get("/v1/" + long_name + std::to_string(i));
    // The requests are about as large as the answers, so this Send can block until answers are
    // read. On the test's own thread it could wait forever, as the reading starts only further
    // down.
    std::thread writer([&] { slow.Send(batch); });

    // Meanwhile another client is served as usual.
    std::this_thread::sleep_for(100ms);
    RawConnection other(srv.port());
    ASSERT_TRUE(other.Send(Post("/v1/functions/GetBalance", balance_body, p.ticket)));
    auto answer = other.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // The number at the end of each name shows a lost, doubled or reordered answer, and the full
    // comparison shows bytes damaged where the server paused.
    for (int i = 0; i < kRequests; ++i) {
        auto r = slow.Read();
        ASSERT_TRUE(r) << "answer " << i;
        ASSERT_EQ(r->json["message"], "No such path: /v1/" + long_name + std::to_string(i));
    }
    // The thread uses `slow` and `batch` by reference, so it has to end before they go out of
    // scope.
    writer.join();
}

TEST_F(HttpCoreTest, ConnectionCloseAndHttp10AreHonoured) {
    struct Case {
        const char* name;
        std::string request;
        bool stays_open;
    };
    // The cases cover each version's default and its override. "TE, Close" needs the header read
    // as a list of tokens, without regard to case.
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
            // An absent header reads as an empty string here, so the server may leave it out or
            // name something other than close.
            EXPECT_NE(r->headers["connection"], "close") << k.name;
            auto second = conn.Read();
            ASSERT_TRUE(second) << k.name;
            EXPECT_EQ(second->json["message"], "No such path: /v1/second") << k.name;
        } else {
            EXPECT_EQ(r->headers["connection"], "close") << k.name;
            // ClosedWithin is true only with nothing left unread, so this also shows that the
            // second request got no answer.
            EXPECT_TRUE(conn.ClosedWithin(5s)) << k.name;
        }
    }
}

TEST_F(HttpCoreTest, IdleAndStalledConnectionsCloseAfterTheKeepAliveTimeout) {
    RawConnection idle(srv.port());
    ASSERT_TRUE(idle.Send(Get("/v1/nothing")));
    // Reading the answer empties the buffer; otherwise ClosedWithin would report false below even
    // after the server closed.
    ASSERT_TRUE(idle.Read());
    RawConnection stalled(srv.port());
    // The head announces 50 body bytes and one arrives, so this connection waits in the middle of
    // a request, not between two.
    ASSERT_TRUE(
        stalled.Send("POST /v1/functions/GetBalance HTTP/1.1\r\nContent-Length: 50\r\n\r\n{"));
    // Active within the timeout keeps a connection open.
    RawConnection busy(srv.port());
    // Three rounds of 500 ms last 1.5 s, longer than the timeout of 1 s, while each gap stays
    // below it. This passes only if activity starts the timeout anew.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(busy.Send(Get("/v1/nothing")));
        ASSERT_TRUE(busy.Read());
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(idle.ClosedWithin(5s));
    EXPECT_TRUE(stalled.ClosedWithin(5s));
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
    // 64 KiB and one byte, the smallest body that is refused.
    const std::string big_body(64 * 1024 + 1, 'x');
    // Larger than the socket buffers: the client is still sending when the answer is ready, and
    // a server that closed at once would reset the connection under it.
    const std::string huge_body(512 * 1024, 'x');
    // The answers tell the limits apart: too long a request line gives 414, too large a head 431,
    // too large a body 413. The malformed requests give 400, since guessing where such a request
    // ends could make the server misread what follows.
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
    };
    for (const auto& k : cases) {
        // Each refusal ends its connection, so every case needs a new one.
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
    // The opening text takes 36 bytes and the closing quote and brace 2, so 65498 letters bring
    // the body to exactly 65536.
    std::string fits = pad + std::string(64 * 1024 - pad.size() - 2, 'x') + "\"}";
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.Send(Post("/v1/functions/GetBalance", fits, p.ticket)));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // Sent on the same connection, so it also shows that the full-size body did not close it. The
    // 404 means the head was accepted and its path looked up.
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
    // The body is held back until this answer is in, so the server has to send it on the strength
    // of the head alone.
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
    // Read(true) leaves the announced length unread. If the server did send a body, its bytes
    // would stand in front of the next status line and the next Read would fail.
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
    // A pointer rather than the fixture's member, so the test can destroy the server while its
    // clients are still connected. With 60 s of keep-alive, a close seen here cannot come from the
    // timeout.
    auto srv =
        std::make_unique<TestServer>([](Settings& s) { s.keep_alive = std::chrono::seconds(60); });
    RawConnection idle(srv->port());
    ASSERT_TRUE(idle.Send(Get("/v1/nothing")));
    ASSERT_TRUE(idle.Read());
    RawConnection half(srv->port());
    // The blank line never comes, so the server is stopped with one client between requests and
    // one in the middle of a head.
    ASSERT_TRUE(half.Send("GET /v1/nothing HTTP/1.1\r\n"));
    auto started = std::chrono::steady_clock::now();
    srv.reset();
    // Far below the keep-alive timeout: Stop does not wait for idle clients.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // The client sockets are still open on this side, so the end seen here comes from the server.
    EXPECT_TRUE(idle.ClosedWithin(5s));
    EXPECT_TRUE(half.ClosedWithin(5s));
}

}  // namespace
}  // namespace hrtest
