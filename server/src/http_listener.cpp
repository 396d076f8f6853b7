/*
 * Serves HTTP over sockets with a few threads that share one epoll descriptor. Bind opens the
 * listening socket, Start registers it with a timer and a wake descriptor and starts the threads,
 * and Stop wakes, joins and closes everything. In each thread, Run takes one event and hands it to
 * Accept, Sweep or Serve; Serve flushes old output, reads, parses and answers, then re-arms the
 * connection. EPOLLONESHOT leaves a connection to one thread at a time, so its buffers need no
 * lock. The set of connections is shared and has a mutex. The handler can run on several threads
 * at once.
 */
#include "http_listener.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "api.hpp"
#include "text.hpp"

namespace hoserush::server {

namespace {

// Tags in epoll_event.data for the three descriptors that are not connections.
constexpr std::uint64_t kListenTag = 1, kWakeTag = 2, kTimerTag = 3;
// Also bounds how long accepting stays paused after descriptors ran out.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// What a closing connection reads and throws away before it gives up on a clean close.
constexpr std::size_t kMaxDrainBytes = 1 << 20;

// A steady clock, so that setting the system time does not expire connections or keep them alive.
std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int CpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this process may run on, which can be fewer than the machine has; the
    // hardware count is only the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // A code not listed gets the phrase of its class: 206 gives "OK", 418 "Bad Request",
            // 599 "Server Error".
            return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Server Error";
    }
}

bool IsTokenChar(char c) {
    if (c >= '0' && c <= '9') return true;
    // Bit 0x20 folds upper case onto lower case; the neighbours '@' and '[' become 0x60 and 0x7b
    // and stay outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // NUL is ruled out because strchr would match it against the string's own terminator.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True when the comma-separated list holds `token` (case-insensitive).
bool ListHas(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        // substr(0, npos) takes the rest when no comma is left, so a single element needs no case
        // of its own.
        if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// A request refused before it reaches the router; the connection closes after the answer.
struct Refusal {
    int status;
    const char* code;
    std::string message;
};

// State of one client, changed by the thread that holds its event. Only last_active and fd are
// also used by Sweep on another thread, which is why last_active is atomic.
struct Connection {
    int fd = -1;
    std::string in;   // bytes received and not yet consumed
    std::string out;  // bytes to send
    // Output is pending while this is below out.size(); Flush sets both back to zero once all is
    // sent.
    std::size_t out_sent = 0;
    bool close_after_write = false;  // the last answer is queued; nothing more is read
    bool draining = false;           // write side shut; reading until the peer closes
    bool continue_sent = false;      // "100 Continue" already sent for the pending request
    // Total over all calls of Drain, checked against kMaxDrainBytes.
    std::size_t drained = 0;
    // Milliseconds of the last progress; max while a thread works on it, so it is never idle.
    std::atomic<std::int64_t> last_active{0};
    // The client's numeric address, for the per-address limits.
    std::string peer;
};

// One parsed request head, pointing into Connection::in.
struct Head {
    std::string_view method, target;
    bool http10 = false;
    bool keep_alive = true;
    bool expect_continue = false;
    std::size_t content_length = 0;
    std::size_t head_bytes = 0;  // through the blank line
    std::vector<std::pair<std::string_view, std::string_view>> headers;
};

// A head that cannot be served is neither of these: ParseHead throws a Refusal for it.
enum class ParseResult { Incomplete, Complete };

}  // namespace

struct HttpListener::Impl {
    std::function<HttpResponse(const HttpRequest&)> handler;
    ListenerOptions options;
    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    int timer_fd = -1;
    std::vector<std::thread> threads;
    // Set by Accept when it gives up without re-arming the listener; Sweep clears it and re-arms.
    std::atomic<bool> accept_paused{false};
    // Guards the set below while the threads run. Holding it also keeps a listed connection from
    // being deleted.
    std::mutex registry_mutex;
    std::unordered_set<Connection*> connections;

    ~Impl() { CloseAll(); }

    // Takes no lock, so the threads must have been joined. Descriptors are set to -1, which leaves
    // a second call, such as the destructor's after Stop, nothing to close.
    void CloseAll() {
        for (Connection* c : connections) {
            ::close(c->fd);
            delete c;
        }
        connections.clear();
        for (int* fd : {&listen_fd, &epoll_fd, &wake_fd, &timer_fd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // After one event the descriptor stays silent until it is armed again, so no second thread
    // gets it meanwhile. EPOLL_CTL_ADD is for the first time, MOD for later ones.
    void Arm(int fd, std::uint64_t tag, std::uint32_t events, int op = EPOLL_CTL_MOD) {
        epoll_event ev{};
        ev.events = events | EPOLLONESHOT;
        ev.data.u64 = tag;
        ::epoll_ctl(epoll_fd, op, fd, &ev);
    }

    void Run() {
        // One event at a time: a thread blocked in a handler (a write waiting for its commit)
        // then holds back no other connection.
        epoll_event ev{};
        for (;;) {
            int n = ::epoll_wait(epoll_fd, &ev, 1, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (n == 0) continue;
            // The tags share their field with Connection pointers; 1, 2 and 3 cannot be the
            // address of an allocated object.
            switch (ev.data.u64) {
                case kWakeTag:
                    return;  // level-triggered and never read: every thread sees it
                case kListenTag:
                    Accept();
                    break;
                case kTimerTag:
                    Sweep();
                    break;
                default:
                    Serve(reinterpret_cast<Connection*>(ev.data.ptr));
            }
        }
    }

    void Accept() {
        for (;;) {
            sockaddr_storage addr{};
            socklen_t addr_len = sizeof addr;
            int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &addr_len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // ECONNABORTED concerns only a client that left before it was accepted, so the
                // next one is tried.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the sweep resumes accepting once some have closed,
                    // instead of this thread spinning on a listener that stays readable.
                    accept_paused = true;
                    // Returns without Arm, so the listener reports nothing until Sweep re-arms it.
                    return;
                }
                break;  // EAGAIN
            }
            // Without TCP_NODELAY every small keep-alive answer waits for the peer's delayed ACK.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Owned through the registry from here on: Close deletes it when it is done, CloseAll
            // if it is still open at the end.
            auto* c = new Connection;
            c->fd = fd;
            char host[NI_MAXHOST];
            if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), addr_len, host, sizeof host,
                              nullptr, 0, NI_NUMERICHOST) == 0)
                c->peer = host;
            c->last_active = NowMs();
            {
                // Registered before epoll knows it: from EPOLL_CTL_ADD on, another thread may
                // serve, close and delete it, so c is not touched after that call.
                std::lock_guard lock(registry_mutex);
                connections.insert(c);
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            ev.data.ptr = c;
            ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
        }
        // Reached once the backlog is empty. A client arriving just before this still raises an
        // event, as readiness is level-triggered.
        Arm(listen_fd, kListenTag, EPOLLIN);
    }

    // Idle connections (and requests stalled half-sent) past the keep-alive timeout are shut
    // down here; the thread that owns the connection then sees the end and closes it.
    void Sweep() {
        std::uint64_t expirations;
        // Reading resets the timer's count; otherwise it would stay readable and fire again as
        // soon as it is re-armed.
        [[maybe_unused]] auto ignored = ::read(timer_fd, &expirations, sizeof expirations);
        // With a 5 s timeout and the clock at 100000 ms the limit is 95000, so a connection last
        // active at 94999 is shut down. One being served holds the largest value and never falls
        // below.
        const std::int64_t limit = NowMs() - 1000LL * options.keep_alive_seconds;
        {
            // Close needs this mutex too, so no connection is deleted or has its descriptor closed
            // during the walk.
            std::lock_guard lock(registry_mutex);
            for (Connection* c : connections)
                if (c->last_active.load(std::memory_order_relaxed) < limit)
                    ::shutdown(c->fd, SHUT_RDWR);
        }
        // exchange reads and clears in one step, so a pause set by another thread in between is
        // not lost.
        if (accept_paused.exchange(false)) Arm(listen_fd, kListenTag, EPOLLIN);
        Arm(timer_fd, kTimerTag, EPOLLIN);
    }

    void Close(Connection* c) {
        {
            // Unlisted before its descriptor is closed: the kernel may reuse the number at once,
            // and Sweep would then shut down a different connection.
            std::lock_guard lock(registry_mutex);
            connections.erase(c);
        }
        ::close(c->fd);
        delete c;
    }

    // Runs with the connection's event disarmed, so this thread has it alone until the epoll_ctl
    // at the end.
    void Serve(Connection* c) {
        c->last_active.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
        // Old output goes first. Receive is skipped when Flush reports the end, and does nothing
        // while output is still waiting.
        bool open = c->draining ? Drain(c) : Flush(c) && Receive(c);
        if (!open) {
            Close(c);
            return;
        }
        // Stamped before the re-arm, because afterwards another thread may already own or delete
        // c.
        c->last_active.store(NowMs(), std::memory_order_relaxed);
        epoll_event ev{};
        // Waits for room to send or for input, not both: a client that does not read its answers
        // gets no further requests served.
        ev.events = (c->out.size() > c->out_sent ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = c;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c->fd, &ev);
    }

    // Sends what is queued. False when the connection is done (error, or closed after its last
    // answer without a clean close).
    bool Flush(Connection* c) {
        while (c->out_sent < c->out.size()) {
            ssize_t n = ::send(c->fd, c->out.data() + c->out_sent, c->out.size() - c->out_sent,
                               MSG_NOSIGNAL);
            if (n > 0) {
                c->out_sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The socket's buffer is full. The rest stays in out, and Serve then waits for
            // EPOLLOUT.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
        c->out.clear();
        c->out_sent = 0;
        if (c->close_after_write) {
            // Closing with unread input would send a reset that can destroy the answer on its
            // way; shut the write side and read until the peer closes instead.
            ::shutdown(c->fd, SHUT_WR);
            c->draining = true;
            return Drain(c);
        }
        return true;
    }

    // True only when there is nothing to read for now, so the connection stays and waits for more.
    // The peer's close, an error or too much input gives false, and Serve closes it.
    bool Drain(Connection* c) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
            if (n > 0) {
                c->drained += static_cast<std::size_t>(n);
                if (c->drained > kMaxDrainBytes) return false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Reads what has arrived and answers every complete request in it, in order.
    bool Receive(Connection* c) {
        if (c->out.size() > c->out_sent) return true;  // still sending: read no more for now
        bool peer_closed = false;
        // Also skipped when Flush has just begun draining and left the connection open; the rest
        // then falls through and returns true.
        if (!c->close_after_write) {
            // One buffer per thread rather than per connection, which keeps idle connections
            // small.
            thread_local char buf[65536];
            for (;;) {
                ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c->in.append(buf, static_cast<std::size_t>(n));
                    // A short read took everything there was; the re-armed event reports more.
                    if (static_cast<std::size_t>(n) < sizeof buf) break;
                    // Enough for the largest request that is served. What is left in the socket
                    // raises another event after the re-arm.
                    if (c->in.size() > options.max_header_bytes + options.max_body_bytes) break;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n < 0) return false;
                // A recv of 0 means the peer has shut its sending side; it may still be reading
                // answers.
                peer_closed = true;
                break;
            }
        }
        std::size_t used = 0;
        // Requests sent back to back are served one after the other, and none after an answer that
        // closes the connection.
        while (!c->close_after_write && used < c->in.size()) {
            std::size_t consumed = ServeOne(c, std::string_view(c->in).substr(used));
            if (consumed == 0) break;
            used += consumed;
        }
        // Cut once after the loop, since the parsed views point into this buffer. If it held
        // requests of 80 and 120 bytes and half of a third, 200 bytes go and the half moves to the
        // front.
        c->in.erase(0, used);
        if (peer_closed) {
            // The peer sent everything it will send: answer what was complete, then close.
            if (c->out.empty()) return false;
            // Makes Flush shut the write side after the last byte instead of waiting for another
            // request.
            c->close_after_write = true;
        }
        return c->out.empty() || Flush(c);
    }

    // Answers the request at the start of `data`; returns the bytes it used, or 0 when the
    // request is not complete yet.
    std::size_t ServeOne(Connection* c, std::string_view data) {
        Head head;
        try {
            // Nothing of an incomplete parse is kept: the head is parsed again from its start when
            // more bytes arrive.
            if (ParseHead(data, head) == ParseResult::Incomplete) return 0;
        } catch (const Refusal& r) {
            Refuse(c, r);
            // Counts all the remaining input as used, because after a refusal it is unclear where
            // a next request would begin.
            return data.size();
        }
        // Subtracts rather than adds: head_bytes is at most data.size(), so this cannot wrap.
        if (data.size() - head.head_bytes < head.content_length) {
            if (head.expect_continue && !c->continue_sent) {
                // The client may hold its body back until it sees this. Receive flushes it, and
                // continue_sent stops a repeat when the same head is parsed again.
                c->out += "HTTP/1.1 100 Continue\r\n\r\n";
                c->continue_sent = true;
            }
            return 0;
        }
        // Cleared once the whole request is there, so the next one on this connection can get its
        // own 100.
        c->continue_sent = false;
        HttpRequest request;
        // The handler sees HEAD as GET and needs no case for it; Write then leaves the body out.
        request.method = head.method == "HEAD" ? "GET" : std::string(head.method);
        request.target = head.target;
        request.headers.reserve(head.headers.size());
        for (const auto& [k, v] : head.headers) request.headers.emplace_back(k, v);
        request.body = data.substr(head.head_bytes, head.content_length);
        request.remote_address = c->peer;
        HttpResponse response;
        try {
            // Blocks this thread for as long as the handler takes. The connection's event is
            // disarmed meanwhile, so its answers keep their order.
            response = handler(request);
        } catch (const std::exception&) {
            response = ErrorResponse(500, "internal", "The server failed to answer.");
        }
        if (options.log) {
            // The path only: a query may carry a key.
            std::string_view path = head.target.substr(0, head.target.find('?'));
            options.log(std::string(head.method) + " " + std::string(path) + " " +
                        std::to_string(response.status));
        }
        // Must come before Write, which reads the flag to choose the Connection header.
        if (!head.keep_alive) c->close_after_write = true;
        Write(c, response, head.http10, head.method == "HEAD");
        return head.head_bytes + head.content_length;
    }

    void Refuse(Connection* c, const Refusal& r) {
        c->close_after_write = true;
        // Always answered as HTTP/1.1 with a body, since the refusal may have come before version
        // and method were known.
        Write(c, ErrorResponse(r.status, r.code, r.message), false, false);
    }

    // Appends and does not send, so the answers to several requests in one read go out together
    // and in order.
    void Write(Connection* c, const HttpResponse& response, bool http10, bool head_only) {
        std::string& out = c->out;
        const int status = response.status;
        out += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(status);
        out += ' ';
        out += Reason(status);
        out += "\r\n";
        bool has_type = false;
        for (const auto& [k, v] : response.headers) {
            // The framing headers are this layer's to write.
            if (EqualsIgnoreCase(k, "Content-Length") || EqualsIgnoreCase(k, "Connection") ||
                EqualsIgnoreCase(k, "Transfer-Encoding"))
                continue;
            if (EqualsIgnoreCase(k, "Content-Type")) has_type = true;
            out += k;
            out += ": ";
            out += v;
            out += "\r\n";
        }
        // HTTP allows no body with these, so neither a length nor a default type is written for
        // them.
        const bool no_body = status < 200 || status == 204 || status == 304;
        // A redirect without a body gets no default type either.
        if (!has_type && !no_body && (!response.body.empty() || status != 302))
            out += "Content-Type: text/plain\r\n";
        if (!no_body) {
            // Also written for HEAD, where it tells the length that GET would send.
            out += "Content-Length: ";
            out += std::to_string(response.body.size());
            out += "\r\n";
        }
        // Only an HTTP/1.0 client has to be told that the connection stays; in HTTP/1.1 that is
        // the default.
        if (c->close_after_write)
            out += "Connection: close\r\n";
        else if (http10)
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
        if (!no_body && !head_only) out += response.body;
    }

    ParseResult ParseHead(std::string_view data, Head& head) const {
        // Blank lines before a request are skipped (some clients send CRLF after a body); they
        // count towards the head's limit all the same.
        std::size_t start = 0;
        while (start < data.size() && (data[start] == '\n' || data.substr(start, 2) == "\r\n"))
            start += data[start] == '\n' ? 1 : 2;
        // A blank line ends the head; a bare LF is accepted as a line end too.
        std::size_t end = std::string_view::npos;
        for (std::size_t pos = start;;) {
            std::size_t lf = data.find('\n', pos);
            // The final LF must lie within max_header_bytes, counted from the first byte, so end
            // is at most the limit.
            if (lf == std::string_view::npos || lf >= options.max_header_bytes) break;
            // The line is empty when LF comes at once or after a lone CR. In "GET /
            // HTTP/1.1\r\n\r\n" the first LF is at 15, so pos becomes 16; the next is at 17 after
            // the CR, and end is 18.
            if (lf > start && (lf == pos || (lf == pos + 1 && data[pos] == '\r'))) {
                end = lf + 1;
                break;
            }
            pos = lf + 1;
        }
        if (end == std::string_view::npos) {
            // Up to the limit more bytes may still complete the head; beyond it they cannot.
            if (data.size() <= options.max_header_bytes) return ParseResult::Incomplete;
            // With no line end at all in that range the request line is to blame, otherwise the
            // headers.
            if (data.substr(start, options.max_header_bytes).find('\n') == std::string_view::npos)
                throw Refusal{414, "uri_too_long", "The request line is too long."};
            throw Refusal{431, "header_too_large",
                          "The request headers are larger than " +
                              std::to_string(options.max_header_bytes) + " bytes."};
        }
        // Includes the skipped blank lines, so ServeOne finds the body at this offset and can add
        // it to the bytes used.
        head.head_bytes = end;
        data = data.substr(start, end - start);

        // Each call takes one line off the front. The slice ends with a blank line and the header
        // loop stops there, so a LF is there for each call.
        auto next_line = [&data]() {
            std::size_t lf = data.find('\n');
            std::string_view line = data.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            data.remove_prefix(lf + 1);
            return line;
        };
        auto bad = [] { return Refusal{400, "bad_request", "The request is malformed."}; };

        std::string_view line = next_line();
        std::size_t sp1 = line.find(' ');
        // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the two characters
        // between. Fewer or more than two spaces are refused.
        std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
            throw bad();
        head.method = line.substr(0, sp1);
        head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string_view version = line.substr(sp2 + 1);
        if (!IsToken(head.method) || head.target.empty()) throw bad();
        // The cast keeps bytes from 0x80 up from counting as negative, and so as control
        // characters, where char is signed.
        for (char ch : head.target)
            if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) throw bad();
        if (version == "HTTP/1.1") {
            head.http10 = false;
        } else if (version == "HTTP/1.0") {
            head.http10 = true;
        } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/") {
            throw Refusal{505, "http_version_not_supported", "Only HTTP/1.1 and 1.0 are served."};
        } else {
            throw bad();
        }

        // Several Connection headers add up, so these are judged only after the last line.
        bool saw_length = false, keep_alive_token = false, close_token = false;
        for (;;) {
            line = next_line();
            if (line.empty()) break;
            if (line.front() == ' ' || line.front() == '\t') throw bad();  // obsolete folding
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) throw bad();
            std::string_view name = line.substr(0, colon);
            std::string_view value = Trim(line.substr(colon + 1));
            // The name is taken untrimmed, so a space before the colon is refused.
            if (!IsToken(name)) throw bad();
            for (char ch : value)
                if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f)
                    throw bad();
            head.headers.emplace_back(name, value);
            if (EqualsIgnoreCase(name, "Content-Length")) {
                std::int64_t n = -1;
                // Only unsigned numbers are taken. The sign is looked for in the text because "-0"
                // would not be below zero.
                if (value.empty() || value.front() == '-' || value.front() == '+' ||
                    !ParseInt64(value, n) || n < 0)
                    throw bad();
                auto length = static_cast<std::size_t>(n);
                // Equal repeats are harmless; two different lengths would leave the end of the
                // body open, so they are refused.
                if (saw_length && length != head.content_length) throw bad();
                saw_length = true;
                head.content_length = length;
            } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
                throw Refusal{411, "length_required",
                              "Send the body with a Content-Length; chunked bodies are not taken."};
            } else if (EqualsIgnoreCase(name, "Connection")) {
                close_token = close_token || ListHas(value, "close");
                keep_alive_token = keep_alive_token || ListHas(value, "keep-alive");
            } else if (EqualsIgnoreCase(name, "Expect")) {
                // Each Expect header overwrites the one before, so the last decides.
                head.expect_continue = EqualsIgnoreCase(value, "100-continue");
            }
        }
        // Refused on the announced length, before the body is waited for. A body of exactly the
        // limit passes.
        if (head.content_length > options.max_body_bytes)
            throw Refusal{
                413, "payload_too_large",
                "The body is larger than " + std::to_string(options.max_body_bytes) + " bytes."};
        // "close" beats "keep-alive". Without either, HTTP/1.1 keeps the connection and HTTP/1.0
        // ends it.
        head.keep_alive = !close_token && (!head.http10 || keep_alive_token);
        return ParseResult::Complete;
    }
};

HttpListener::HttpListener(std::function<HttpResponse(const HttpRequest&)> handler,
                           ListenerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->options = std::move(options);
}

HttpListener::~HttpListener() {
    Stop();
}

// Returns the port actually bound, which matters for port 0, where the kernel picks a free one.
// Throws when no address could be used.
int HttpListener::Bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    const std::string service = std::to_string(port);
    // A null host together with AI_PASSIVE means all local addresses.
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0)
        throw std::runtime_error("cannot bind " + where + ": unknown host");
    int fd = -1;
    int error = 0;
    // Tries the addresses in the order found and stops at the first that both binds and listens;
    // error keeps the latest failure for the message.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) throw std::runtime_error("cannot bind " + where + ": " + std::strerror(error));
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int bound = addr.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // An earlier socket is replaced only now, so a Bind that throws leaves it in place.
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    impl_->listen_fd = fd;
    return bound;
}

void HttpListener::Start() {
    Impl& impl = *impl_;
    if (impl.listen_fd < 0) throw std::runtime_error("the listener is not bound");
    // A second Start while the threads run changes nothing.
    if (!impl.threads.empty()) return;
    // The sockets never raise SIGPIPE (MSG_NOSIGNAL), but the process did ignore it while
    // cpp-httplib served, and hoserush-server relies on that when its stdout pipe is closed.
    struct sigaction current {};
    // Only the default action is replaced; a handler installed by the program stays.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    impl.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    impl.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl.timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (impl.epoll_fd < 0 || impl.wake_fd < 0 || impl.timer_fd < 0)
        throw std::runtime_error(std::string("cannot start the listener: ") + std::strerror(errno));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kSweepInterval).count();
    itimerspec every{};
    // 250 ms gives 0 s and 250000000 ns. The first expiry must be set as well, since a zero
    // it_value would leave the timer disarmed.
    every.it_interval.tv_sec = every.it_value.tv_sec = ns / 1000000000;
    every.it_interval.tv_nsec = every.it_value.tv_nsec = ns % 1000000000;
    ::timerfd_settime(impl.timer_fd, 0, &every, nullptr);
    epoll_event wake{};
    wake.events = EPOLLIN;  // no EPOLLONESHOT: it must reach every thread
    wake.data.u64 = kWakeTag;
    ::epoll_ctl(impl.epoll_fd, EPOLL_CTL_ADD, impl.wake_fd, &wake);
    // Everything is registered before the first thread starts, so no thread waits on a half-built
    // set.
    impl.Arm(impl.timer_fd, kTimerTag, EPOLLIN, EPOLL_CTL_ADD);
    impl.Arm(impl.listen_fd, kListenTag, EPOLLIN, EPOLL_CTL_ADD);
    // At least one thread and at most one per usable CPU: 16 wanted on 4 CPUs gives 4, and 0 gives
    // 1.
    const int count = std::clamp(impl.options.threads, 1, CpusAvailable());
    for (int i = 0; i < count; ++i) impl.threads.emplace_back([&impl] { impl.Run(); });
}

// Lets each thread finish the event it is serving, then closes all connections and the listening
// socket, so another Start needs a new Bind. It must not be called from the handler, whose own
// thread would be joined here.
void HttpListener::Stop() {
    if (!impl_) return;
    Impl& impl = *impl_;
    if (!impl.threads.empty()) {
        std::uint64_t one = 1;
        // One write is enough: the descriptor stays readable because no thread reads it.
        [[maybe_unused]] auto ignored = ::write(impl.wake_fd, &one, sizeof one);
        for (auto& t : impl.threads) t.join();
        impl.threads.clear();
    }
    // After the joins no thread uses the connections any more, as CloseAll requires.
    impl.CloseAll();
}

}  // namespace hoserush::server
