/*
 * Speaks just enough HTTP/1.1 over blocking loopback sockets to time a server. HttpLoad connects
 * everything first, then sends one request per connection; Next and Finish run Poll, which reads
 * what epoll reports and passes it to Answered, which parses it, records the latency and sends
 * again. The first failure is kept in error_ and ends all further waiting. There are no locks, so
 * one HttpLoad belongs to one thread.
 */
#include "http_load.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace hrbench {
namespace {

using SteadyClock = std::chrono::steady_clock;

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // Without it Nagle's algorithm could hold back small writes and distort the latencies.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

struct Parsed {
    int status = 0;
    std::size_t body_at = 0, length = 0;
};

// A whole answer at the front of `in`, or nothing yet; an answer without Content-Length (the
// server always sends one) reads as status 0.
std::optional<Parsed> ParseAnswer(const std::string& in) {
    const std::size_t head = in.find("\r\n\r\n");
    if (head == std::string::npos) return std::nullopt;
    Parsed p;
    p.body_at = head + 4;
    if (in.compare(0, 9, "HTTP/1.1 ") == 0) p.status = std::atoi(in.c_str() + 9);
    static const char kLength[] = "\r\ncontent-length:";
    // The pattern starts with a line break so that it matches only at a header's start, and the
    // range ends before the body, whose text could hold the same words.
    auto at = std::search(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(head) + 2, kLength,
                          kLength + sizeof kLength - 1, [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) == b;
                          });
    if (at == in.begin() + static_cast<std::ptrdiff_t>(head) + 2) {
        p.status = 0;
        return p;
    }
    // strtoul skips the space after the colon and stops at the line break: "Content-Length: 27"
    // gives 27, and the answer is whole once 27 bytes follow body_at.
    p.length = std::strtoul(&*at + sizeof kLength - 1, nullptr, 10);
    if (in.size() < p.body_at + p.length) return std::nullopt;
    return p;
}

}  // namespace

std::string HttpRequestText(const std::string& method, const std::string& target,
                            const std::string& ticket, const std::string& body) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!ticket.empty()) r += "Authorization: Bearer " + ticket + "\r\n";
    if (!body.empty())
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n";
    return r + "\r\n" + body;
}

// Reads until the stated length is there, not until the server closes, since a keep-alive
// connection stays open. A failure leaves status 0.
HttpAnswer HttpExchange(int port, const std::string& request) {
    HttpAnswer answer;
    int fd = Connect(port);
    if (fd < 0) return answer;
    std::string in;
    char buf[16384];
    if (SendAll(fd, request)) {
        for (;;) {
            if (auto p = ParseAnswer(in)) {
                answer.status = p->status;
                answer.body = in.substr(p->body_at, p->length);
                break;
            }
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;
            in.append(buf, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

HttpLoad::HttpLoad(const std::vector<int>& ports, std::vector<std::string> requests)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), conns_(requests.size()) {
    if (epoll_ < 0 || ports.empty()) Fail("no epoll or no ports");
    for (std::size_t i = 0; i < conns_.size() && !failed(); ++i) {
        Conn& c = conns_[i];
        c.request = std::move(requests[i]);
        c.fd = Connect(ports[i % ports.size()]);
        if (c.fd < 0) {
            Fail("cannot connect to port " + std::to_string(ports[i % ports.size()]));
            break;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index finds the connection again in Poll; conns_ keeps its size after construction.
        ev.data.u64 = i;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    }
    if (!failed())
        for (Conn& c : conns_) Send(c);
}

HttpLoad::~HttpLoad() {
    for (Conn& c : conns_)
        if (c.fd >= 0) ::close(c.fd);
    if (epoll_ >= 0) ::close(epoll_);
}

// One Poll can bring several answers; ready_ keeps them, and each Next takes one.
bool HttpLoad::Next() {
    while (ready_ == 0 && in_flight_ > 0 && !failed()) Poll();
    if (failed() || ready_ == 0) return false;
    --ready_;
    return true;
}

// Answers drained here still count in answers(i) and in the latencies, but ready_ is cleared, so
// Next does not hand them out later.
bool HttpLoad::Finish() {
    sending_ = false;
    while (in_flight_ > 0 && !failed()) Poll();
    ready_ = 0;
    return !failed();
}

std::vector<std::chrono::nanoseconds> HttpLoad::TakeLatencies() {
    return std::exchange(latencies_, {});
}

void HttpLoad::Send(Conn& c) {
    c.sent = SteadyClock::now();
    if (!SendAll(c.fd, c.request)) return Fail("a request could not be sent");
    c.in_flight = true;
    ++in_flight_;
}

void HttpLoad::Poll() {
    epoll_event events[64];
    int n = ::epoll_wait(epoll_, events, 64, 10000);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) return Fail("no answer within 10 s");
    char buf[65536];
    for (int i = 0; i < n && !failed(); ++i) {
        Conn& c = conns_[events[i].data.u64];
        // epoll is level-triggered here: what a 64 KB read leaves behind is reported by the next
        // wait.
        ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
        if (got <= 0) return Fail("the server closed a connection");
        c.in.append(buf, static_cast<std::size_t>(got));
        Answered(c);
    }
}

void HttpLoad::Answered(Conn& c) {
    auto p = ParseAnswer(c.in);
    if (!p) return;
    if (!c.in_flight) return Fail("an answer to no request");
    c.in_flight = false;
    --in_flight_;
    // Timed to the moment the answer was parsed, before the next Send overwrites c.sent.
    latencies_.push_back(SteadyClock::now() - c.sent);
    last_body_.assign(c.in, p->body_at, p->length);
    c.in.erase(0, p->body_at + p->length);
    if (p->status != 200)
        return Fail("answered " + std::to_string(p->status) + ": " + last_body_.substr(0, 200));
    ++c.answers;
    ++ready_;
    if (sending_) Send(c);
}

void HttpLoad::Fail(const std::string& why) {
    // The first reason stands; failed() tests this string, so `why` must not be empty.
    if (error_.empty()) error_ = why;
}

}  // namespace hrbench
