#include "http/http_listener.hpp"

#include <arpa/inet.h>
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
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "http/connection_table.hpp"
#include "http/http_message.hpp"
#include "text.hpp"

namespace hoserush::server {

namespace {

// Tags in epoll_event.data for the descriptors that are not connections.
constexpr std::uint64_t kListenTag = 1, kStopTag = 2, kTimerTag = 3, kResumeTag = 4;
// Deadlines are checked this often: a connection ends at most this long after its deadline.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// What a closing connection reads and throws away before it gives up on a clean close.
constexpr std::size_t kMaxDrainBytes = 1 << 20;
// A connection's input beyond this much room is given back once its request is served.
constexpr std::size_t kKeptInputBytes = 1 << 17;
// A head is read this much at a time (a game's fits in one step): a client that sends a body
// behind it leaves no more than this of it here before the head is judged.
constexpr std::size_t kHeadStep = 4096;
// Late answers one serving thread takes up per wake-up.
constexpr std::size_t kResumedAtOnce = 8;
// Events a serving thread takes from its epoll set at once: under load one epoll_wait reports
// many ready connections, so it costs a request a fraction of a system call.
constexpr int kEventsAtOnce = 64;

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int CpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// "127.0.0.1" or "::1"; a v4 peer of a dual-stack socket is named as over v4.
std::string NumericAddress(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

std::string LastAnswer(int status, const char* code, const std::string& message) {
    std::string out;
    AppendAnswer(out, ErrorResponse(status, code, message), false, false, true);
    return out;
}

// For a connection that is turned away or out of time: the answer goes as far as the socket
// takes it at once, and the connection closes without waiting for anything.
void SendAndClose(int fd, const std::string& answer) {
    [[maybe_unused]] auto sent =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // Closing with unread input sends a reset that can destroy the answer; take what is there.
    char buf[16384];
    for (int i = 0; i < 4 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

struct PendingRequest;
struct Loop;

// Answers that came later, on their way back to a serving thread. Every outstanding Responder
// shares it, so one that answers after Stop finds it still there, and stopped.
struct ResumeQueue {
    std::mutex mutex;
    std::deque<std::shared_ptr<PendingRequest>> ready;
    int fd = -1;  // eventfd in the epoll set; -1 once stopped

    void Push(std::shared_ptr<PendingRequest> p) {
        std::lock_guard lock(mutex);
        if (fd < 0) return;  // stopped: its connection is closed or about to be
        ready.push_back(std::move(p));
        // The count stays up until the queue is empty (Pop), so only the first answer of a
        // burst needs to raise it: one system call for a group commit's answers to one serving
        // thread, not one each.
        if (ready.size() > 1) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
    }

    // Takes up to `most` of the answers, oldest first, into `out`; how many it took.
    std::size_t Pop(std::shared_ptr<PendingRequest>* out, std::size_t most) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (; n < most && !ready.empty(); ++n) {
            out[n] = std::move(ready.front());
            ready.pop_front();
        }
        // The count is cleared only once nothing is left, so the event (level-triggered) fires
        // again for the ones left.
        if (ready.empty() && fd >= 0) {
            std::uint64_t count;
            [[maybe_unused]] auto ignored = ::read(fd, &count, sizeof count);
        }
        return n;
    }

    void Stop() {
        std::deque<std::shared_ptr<PendingRequest>> dropped;
        std::lock_guard lock(mutex);
        fd = -1;
        dropped.swap(ready);
    }
};

struct Connection : TableEntry {
    int fd = -1;
    Loop* loop = nullptr;  // the serving thread that owns it: no other thread touches it
    std::string in;        // bytes received; the first in_used of them are served
    std::size_t in_used = 0;
    std::string out;  // bytes to send
    std::size_t out_sent = 0;
    bool close_after_write = false;  // the last answer is queued; nothing more is read
    bool draining = false;           // write side shut; reading until the peer closes
    bool continue_sent = false;      // "100 Continue" already sent for the pending request
    bool admitted = false;           // the pending request's head passed for its large body
    bool peer_closed = false;        // the peer has sent everything it will send
    bool waiting_body = false;       // the unserved bytes are a whole head and part of its body
    bool served = false;             // a request was completed since the last release
    bool broken = false;             // a send failed while a request was parked
    bool sent = false;               // some of the answers went out since the last release
    bool parked = false;             // its request's answer is to come: its events wait for it
    // Input may wait in the socket unread: an edge was reported, or a read filled all it
    // asked for. The socket is watched edge-triggered, so it is read again without an event.
    bool unread = false;
    bool again = false;  // on its loop's list to be served again without an event
    bool gone = false;   // closed; freed once no event in hand or list names it
    std::size_t drained = 0;
    // The unserved bytes the pending request takes in all, once its head is read and its body
    // may come; 0 while its head is still arriving.
    std::size_t wanted = 0;
    // Kept from one request to the next, so that a request like the last one allocates nothing:
    // the request handed over and the answer to come (taken again once no one else holds it).
    HttpRequest request;
    std::shared_ptr<PendingRequest> pending;
};

// One request with the handler, until its answer is queued on the connection.
struct PendingRequest final : Responder::Sink, std::enable_shared_from_this<PendingRequest> {
    enum : int { kWithHandler, kParked, kAnswered };
    std::shared_ptr<ResumeQueue> queue;
    Connection* connection = nullptr;  // only serving threads touch it
    std::atomic<int> state{kWithHandler};
    HttpResponse response;
    bool http10 = false;
    bool head_only = false;
    bool keep_alive = true;
    bool verdict = false;  // the answer judges a head for its large body (see `admit`)
    std::string log_line;  // method and path, when requests are logged

    void Answer(HttpResponse r) override {
        response = std::move(r);
        Answered();
    }

    // Into the buffers of the answer before, which the connection keeps.
    void AnswerCopy(const HttpResponse& r) override {
        response.status = r.status;
        response.headers.resize(r.headers.size());
        for (std::size_t i = 0; i < r.headers.size(); ++i) {
            response.headers[i].first.assign(r.headers[i].first);
            response.headers[i].second.assign(r.headers[i].second);
        }
        response.body.assign(r.body);
        Answered();
    }

    // Answered while the handler still runs, its serving thread goes on with it; answered later,
    // its connection's serving thread is woken for it.
    void Answered() {
        if (state.exchange(kAnswered, std::memory_order_acq_rel) == kParked)
            queue->Push(shared_from_this());
    }
};

// A serving thread's own epoll set and the connections it owns. Each connection is watched
// edge-triggered for good, so serving a request changes nothing in the set.
struct Loop {
    int epoll_fd = -1;
    int resume_fd = -1;  // eventfd of `queue`
    std::shared_ptr<ResumeQueue> queue;
    RequestHead head;  // the head being read, its room kept
    // Connections to serve again before the next wait (input may be left), and those closed
    // since the events in hand were taken, freed once none of those events can name them.
    std::vector<Connection*> again, retry, closed;
};

enum class Progress { Open, Parked, Closed };
enum class Step { NeedMore, Done, Parked };

}  // namespace

struct HttpListener::Impl {
    Handler handler;
    ListenerOptions options;
    std::unique_ptr<ConnectionTable> table;
    std::vector<std::unique_ptr<Loop>> loops;  // one per serving thread
    int listen_fd = -1;
    int stop_fd = -1;
    int timer_fd = -1;
    std::vector<std::thread> threads;
    std::atomic<bool> accept_paused{false};
    std::atomic<bool> draining{false};
    // Held while the listening socket is used, so that Drain closes it under no one.
    std::mutex accept_mutex;
    std::size_t next_loop = 0;  // under accept_mutex: new connections go round the loops
    const std::string timed_out =
        LastAnswer(408, "request_timeout", "The request did not arrive in time.");
    const std::string busy = LastAnswer(503, "server_busy",
                                        "The server has no room for another connection; retry "
                                        "later.");
    const std::string address_full =
        LastAnswer(429, "too_many_connections",
                   "Too many connections from this address; close some or retry later.");

    ~Impl() { CloseAll(); }

    void CloseAll() {
        for (auto& loop : loops)
            if (loop->queue) loop->queue->Stop();
        if (table) {
            for (TableEntry* e : table->All()) {
                auto* c = static_cast<Connection*>(e);
                table->Remove(*c);
                ::close(c->fd);
                delete c;
            }
        }
        for (auto& loop : loops)
            for (int* fd : {&loop->epoll_fd, &loop->resume_fd})
                if (*fd >= 0) {
                    ::close(*fd);
                    *fd = -1;
                }
        for (int* fd : {&listen_fd, &stop_fd, &timer_fd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // The listening socket and the sweep's timer are in every loop's set; one thread is woken
    // for each event.
    void WatchShared(int fd, std::uint64_t tag) {
        for (auto& loop : loops) {
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLEXCLUSIVE;
            ev.data.u64 = tag;
            ::epoll_ctl(loop->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
        }
    }

    void UnwatchShared(int fd) {
        for (auto& loop : loops) ::epoll_ctl(loop->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    }

    void Run(Loop& loop) {
        std::array<epoll_event, kEventsAtOnce> events;
        for (;;) {
            // Connections left with input to read are served again at once, after the others.
            const int timeout = loop.again.empty() ? -1 : 0;
            int n = ::epoll_wait(loop.epoll_fd, events.data(), kEventsAtOnce, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            bool stop = false;
            for (int i = 0; i < n && !stop; ++i) {
                switch (events[i].data.u64) {
                    case kStopTag:
                        stop = true;  // level-triggered and never read: every thread sees it
                        break;
                    case kListenTag:
                        Accept();
                        break;
                    case kTimerTag:
                        Sweep();
                        break;
                    case kResumeTag:
                        Resume(loop);
                        break;
                    default:
                        OnEvent(static_cast<Connection*>(events[i].data.ptr), events[i].events);
                }
            }
            if (stop) break;
            ServeAgain(loop);
            FreeClosed(loop);
        }
        // The connections still open are the table's, which CloseAll frees.
        for (Connection* c : loop.again)
            if (c->gone) delete c;
        loop.again.clear();
        FreeClosed(loop);
    }

    void Accept() {
        std::lock_guard lock(accept_mutex);
        if (listen_fd < 0) return;  // drained
        // Out of descriptors: the sweep watches the socket again once some have closed,
        // instead of this thread spinning on a listener that stays readable.
        if (!TakeWaiting()) UnwatchShared(listen_fd);
    }

    // Takes every connection waiting on the listening socket and hands them round the loops;
    // the caller holds accept_mutex. False when it ran out of descriptors first.
    bool TakeWaiting() {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t peer_len = sizeof peer;
            int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    accept_paused = true;
                    return false;
                }
                return true;  // EAGAIN
            }
            auto* c = new Connection;
            c->fd = fd;
            c->address = NumericAddress(peer);
            const auto admission = table->Add(*c, NowMs());
            if (admission != ConnectionTable::Admission::Admitted) {
                delete c;
                SendAndClose(
                    fd, admission == ConnectionTable::Admission::AddressFull ? address_full : busy);
                continue;
            }
            // Without TCP_NODELAY every small keep-alive answer waits for the peer's delayed ACK.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c->loop = loops[next_loop++ % loops.size()].get();
            // Once in its loop's set, the connection is that thread's: nothing here touches it
            // again.
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
            ev.data.ptr = c;
            if (::epoll_ctl(c->loop->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                table->Remove(*c);
                ::close(fd);
                delete c;
            }
        }
    }

    // The table shuts the read side of every connection past its deadline; the socket turns
    // readable and its owner sees the end on its next event.
    void Sweep() {
        std::uint64_t expirations;
        // Another thread woken for the same tick has taken it.
        if (::read(timer_fd, &expirations, sizeof expirations) != sizeof expirations) return;
        table->Sweep(NowMs());
        if (accept_paused.exchange(false)) {
            std::lock_guard lock(accept_mutex);
            if (listen_fd >= 0) WatchShared(listen_fd, kListenTag);
        }
    }

    void OnEvent(Connection* c, std::uint32_t events) {
        if (c->gone) return;
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->unread = true;
        // A parked connection waits for its answer, which brings it back; a connection with
        // nothing to read and nothing left to send has nothing to do.
        if (c->parked || (!c->unread && !c->draining && c->out_sent == c->out.size())) return;
        Serve(c);
    }

    void Serve(Connection* c) {
        Phase phase;
        Ending ending = table->Take(*c, &phase);
        if (ending != Ending::None) {
            End(c, ending, phase);
            return;
        }
        Settle(c, c->draining ? (Drain(c) ? Progress::Open : Progress::Closed) : Advance(c));
    }

    void ServeAgain(Loop& loop) {
        if (loop.again.empty()) return;
        loop.retry.swap(loop.again);
        for (Connection* c : loop.retry) {
            c->again = false;
            if (c->gone)
                loop.closed.push_back(c);
            else if (!c->parked)
                Serve(c);
        }
        loop.retry.clear();
    }

    static void FreeClosed(Loop& loop) {
        for (Connection* c : loop.closed) delete c;
        loop.closed.clear();
    }

    // Late answers are back: the connection's serving thread takes them up again, a few at a
    // time, so that a group commit's answers cost one wake-up for several, not each.
    void Resume(Loop& loop) {
        std::array<std::shared_ptr<PendingRequest>, kResumedAtOnce> taken;
        const std::size_t n = loop.queue->Pop(taken.data(), taken.size());
        for (std::size_t i = 0; i < n; ++i) {
            std::shared_ptr<PendingRequest> pending = std::move(taken[i]);
            Connection* c = pending->connection;
            c->parked = false;
            table->Take(*c);  // parked connections are never ended
            if (c->broken) {
                Close(c);
                continue;
            }
            Conclude(c, *pending);
            pending.reset();
            Settle(c, ServeQueued(c));
        }
    }

    void Settle(Connection* c, Progress progress) {
        if (progress == Progress::Closed) {
            Close(c);
        } else if (progress == Progress::Open) {
            Release(c);
            // Input left in the socket brings no new edge: the connection is served again once
            // the others have had their turn, unless it waits to send.
            const bool reads =
                c->draining || (c->out_sent == c->out.size() && !c->close_after_write);
            if (c->unread && reads && !c->again) {
                c->again = true;
                c->loop->again.push_back(c);
            }
        }
    }

    // Back to the table in the phase it is in now, with that phase's clock.
    void Release(Connection* c) {
        Phase phase;
        bool restart = c->served;
        if (c->draining) {
            phase = Phase::Closing;
        } else if (c->out_sent < c->out.size()) {
            phase = Phase::Writing;  // its clock runs from the last time the peer took some
            restart = c->sent;
        } else if (c->in.empty()) {
            phase = Phase::Idle;
        } else {
            phase = c->waiting_body ? Phase::Body : Phase::Head;
        }
        c->served = false;
        c->sent = false;
        table->Release(*c, phase, NowMs(), restart);
    }

    // Out of the table and its socket closed; freed once no event in hand can name it.
    void Forget(Connection* c) {
        c->gone = true;
        if (!c->again) c->loop->closed.push_back(c);
    }

    void Close(Connection* c) {
        table->Remove(*c);
        ::close(c->fd);
        Forget(c);
    }

    // Ended by the table. A request half-sent gets its answer where the socket takes it;
    // nothing waits for the peer.
    void End(Connection* c, Ending ending, Phase phase) {
        table->Remove(*c);
        if (phase == Phase::Head || phase == Phase::Body)
            SendAndClose(c->fd, ending == Ending::TimedOut ? timed_out : busy);
        else
            ::close(c->fd);
        Forget(c);
    }

    Progress Advance(Connection* c) {
        if (!Flush(c)) return Progress::Closed;
        // Still sending (or closing): read no more for now.
        if (c->draining || c->out_sent < c->out.size()) return Progress::Open;
        if (!c->close_after_write && c->unread && !Read(c)) return Progress::Closed;
        return ServeQueued(c);
    }

    // Sends what is queued. False when the connection is done (error, or closed after its last
    // answer without a clean close).
    bool Flush(Connection* c) {
        while (c->out_sent < c->out.size()) {
            ssize_t n = ::send(c->fd, c->out.data() + c->out_sent, c->out.size() - c->out_sent,
                               MSG_NOSIGNAL);
            if (n > 0) {
                c->out_sent += static_cast<std::size_t>(n);
                c->sent = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
        c->out.clear();
        c->out_sent = 0;
        if (c->close_after_write && !c->draining) {
            // Closing with unread input would send a reset that can destroy the answer on its
            // way; shut the write side and read until the peer closes instead.
            ::shutdown(c->fd, SHUT_WR);
            c->draining = true;
            return Drain(c);
        }
        return true;
    }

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
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c->unread = false;
                return true;
            }
            return false;
        }
    }

    // Reads what has arrived, as far as the next step needs: a head one step at a time (up to
    // one byte past the most a head may take, which refuses it), then its body once that may
    // come. The rest waits in the socket, so a body nobody has let in costs no memory here.
    // `unread` stays set while the socket may hold more. False on a socket error.
    bool Read(Connection* c) {
        thread_local char buf[65536];
        const bool head = c->wanted == 0;
        for (;;) {
            const std::size_t unserved = c->in.size() - c->in_used;
            const std::size_t needed = head ? options.max_header_bytes + 1 : c->wanted;
            if (unserved >= needed) return true;
            const std::size_t asked =
                std::min({sizeof buf, needed - unserved, head ? kHeadStep : sizeof buf});
            ssize_t n = ::recv(c->fd, buf, asked, 0);
            if (n > 0) {
                c->in.append(buf, static_cast<std::size_t>(n));
                // A short read took everything there was; the next edge reports more. A step
                // of a head is looked at before more is read.
                if (static_cast<std::size_t>(n) < asked) c->unread = false;
                if (head || static_cast<std::size_t>(n) < asked) return true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c->unread = false;
                return true;
            }
            if (n < 0) return false;
            c->peer_closed = true;
            c->unread = false;
            return true;
        }
    }

    // Answers every complete request received, in order, until one is left with the handler.
    Progress ServeQueued(Connection* c) {
        c->waiting_body = false;
        c->wanted = 0;
        while (!c->close_after_write && c->in_used < c->in.size()) {
            std::shared_ptr<PendingRequest> handed;
            Step step = ServeOne(c, handed);
            if (step == Step::NeedMore) break;
            if (step == Step::Parked) {
                Compact(c);
                // Answers before it go out now; the rest of the connection waits, unread.
                if (!Flush(c)) c->broken = true;
                table->Release(*c, Phase::Handling, NowMs(), true);
                // From this exchange on an answer goes through the loop's queue; a quick answer
                // that came while the connection was put away is delivered here.
                if (handed->state.exchange(PendingRequest::kParked, std::memory_order_acq_rel) !=
                    PendingRequest::kAnswered) {
                    c->parked = true;
                    return Progress::Parked;
                }
                table->Take(*c);
                if (c->broken) return Progress::Closed;
                Conclude(c, *handed);
            }
        }
        Compact(c);
        if (c->peer_closed && !c->close_after_write) {
            // The peer sent everything it will send: answer what was complete, then close.
            if (c->out.empty()) return Progress::Closed;
            c->close_after_write = true;
        }
        return Flush(c) ? Progress::Open : Progress::Closed;
    }

    void Compact(Connection* c) {
        c->in.erase(0, c->in_used);
        c->in_used = 0;
        // After a large body, a kept-alive connection holds no more than it will need again.
        if (c->in.capacity() > kKeptInputBytes && c->in.size() <= kKeptInputBytes / 2)
            c->in.shrink_to_fit();
        // Nor does it keep the room of a large request or answer (an upload, a file) for the
        // next one: only the room a usual call takes.
        if (c->request.body.capacity() > kKeptInputBytes) std::string().swap(c->request.body);
        if (c->pending && c->pending.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);  // as in Pending
            if (c->pending->response.body.capacity() > kKeptInputBytes)
                std::string().swap(c->pending->response.body);
        }
    }

    // Answers a request that is refused on its head and closes the connection after it.
    Step Refuse(Connection* c, const Refusal& r) {
        c->close_after_write = true;
        AppendAnswer(c->out, ErrorResponse(r.status, r.code, r.message), false, false, true);
        c->in_used = c->in.size();
        c->served = true;
        return Step::Done;
    }

    // Serves the request at the front of the unserved bytes. Parked: the request (or the verdict
    // on its head) is with the handler, whose answer is `handed`'s; the caller parks the
    // connection.
    Step ServeOne(Connection* c, std::shared_ptr<PendingRequest>& handed) {
        const std::string_view data = std::string_view(c->in).substr(c->in_used);
        RequestHead& head = c->loop->head;
        try {
            // The body's size is judged below, against its target's limit.
            if (!ParseRequestHead(data, options.max_header_bytes,
                                  std::numeric_limits<std::size_t>::max(), head))
                return Step::NeedMore;
        } catch (const Refusal& r) {
            return Refuse(c, r);
        }
        if (head.content_length > options.max_body_bytes) {
            const std::size_t limit = LargeBodyLimit(head.target);
            if (head.content_length > limit)
                return Refuse(
                    c, Refusal{413, "payload_too_large",
                               "The body is larger than " + std::to_string(limit) + " bytes."});
            // Judged before a byte of the body is read, and before 100 Continue invites it.
            if (!c->admitted) {
                auto pending = Pending(c, head, true);
                return HandOver(c, options.admit, std::move(RequestOf(c, head)), std::move(pending),
                                handed);
            }
            c->request.body.clear();
        }
        if (data.size() - head.head_bytes < head.content_length) {
            if (head.expect_continue && !c->continue_sent) {
                c->out += "HTTP/1.1 100 Continue\r\n\r\n";
                c->continue_sent = true;
            }
            c->waiting_body = true;
            c->wanted = head.head_bytes + head.content_length;
            return Step::NeedMore;
        }
        c->continue_sent = false;
        c->admitted = false;
        c->served = true;
        auto pending = Pending(c, head, false);
        HttpRequest& request = RequestOf(c, head);
        request.body.assign(data.substr(head.head_bytes, head.content_length));
        c->in_used += head.head_bytes + head.content_length;
        return HandOver(c, handler, std::move(request), std::move(pending), handed);
    }

    std::size_t LargeBodyLimit(std::string_view target) const {
        if (!options.admit || !options.large_body_limit) return options.max_body_bytes;
        return std::max(options.max_body_bytes, options.large_body_limit(target));
    }

    // The answer to come for the request whose head is `head`: the connection's last one again
    // once nobody else holds it.
    std::shared_ptr<PendingRequest> Pending(Connection* c, const RequestHead& head, bool verdict) {
        if (c->pending && c->pending.use_count() == 1) {
            // Whoever answered it last is done with it: what it wrote is seen from here on.
            std::atomic_thread_fence(std::memory_order_acquire);
            c->pending->state.store(PendingRequest::kWithHandler, std::memory_order_relaxed);
        } else {
            c->pending = std::make_shared<PendingRequest>();
            c->pending->queue = c->loop->queue;
            c->pending->connection = c;
        }
        auto& pending = c->pending;
        pending->http10 = head.http10;
        pending->head_only = head.method == "HEAD";
        pending->keep_alive = head.keep_alive;
        pending->verdict = verdict;
        if (options.log) {
            // The path only: a query may carry a key.
            std::string_view path = head.target.substr(0, head.target.find('?'));
            pending->log_line = std::string(head.method) + " " + std::string(path);
        }
        return pending;
    }

    // The request without its body, written into the connection's kept one (its room kept).
    static HttpRequest& RequestOf(Connection* c, const RequestHead& head) {
        HttpRequest& request = c->request;
        request.method.assign(head.method == "HEAD" ? std::string_view("GET") : head.method);
        request.target.assign(head.target);
        request.headers.resize(head.headers.size());
        for (std::size_t i = 0; i < head.headers.size(); ++i) {
            request.headers[i].first.assign(head.headers[i].first);
            request.headers[i].second.assign(head.headers[i].second);
        }
        request.remote_address.assign(c->address);
        return request;
    }

    // Gives the request to `to` with the Responder of `pending`; Parked when it has not
    // answered by the time it returns.
    Step HandOver(Connection* c, const Handler& to, HttpRequest&& request,
                  const std::shared_ptr<PendingRequest>& pending,
                  std::shared_ptr<PendingRequest>& handed) {
        try {
            to(std::move(request), Responder(pending));
        } catch (...) {
            // A Responder the exception left behind has answered 500 as it went.
        }
        if (pending->state.load(std::memory_order_acquire) != PendingRequest::kAnswered) {
            handed = pending;
            return Step::Parked;
        }
        Conclude(c, *pending);
        return Step::Done;
    }

    void Conclude(Connection* c, const PendingRequest& p) {
        if (p.verdict)
            Judge(c, p);
        else
            Deliver(c, p);
    }

    // A head passed: its body may come. A head refused: its answer is the request's, and what
    // the client still sends is read and thrown away while the connection closes.
    void Judge(Connection* c, const PendingRequest& p) {
        if (p.response.status == 100) {
            c->admitted = true;
            return;
        }
        c->close_after_write = true;
        c->in_used = c->in.size();
        c->served = true;
        Deliver(c, p);
    }

    void Deliver(Connection* c, const PendingRequest& p) {
        if (options.log) options.log(p.log_line + " " + std::to_string(p.response.status));
        // Draining, every connection goes after its answer: none is left in a balancer's pool
        // to be reused as the instance stops. The handler may end the connection too.
        if (!p.keep_alive || draining.load(std::memory_order_relaxed) ||
            EqualsIgnoreCase(p.response.Header("Connection"), "close"))
            c->close_after_write = true;
        AppendAnswer(c->out, p.response, p.http10, p.head_only, c->close_after_write);
    }

    // See HttpListener::Drain.
    void Drain(std::chrono::milliseconds idle) {
        draining = true;
        // A client that keeps a connection open after its last answer holds the stop up no
        // longer than one that leaves it idle.
        table->SetTimeout(Phase::Idle, idle.count());
        table->SetTimeout(Phase::Closing, idle.count());
        std::lock_guard lock(accept_mutex);
        if (listen_fd < 0) return;
        UnwatchShared(listen_fd);
        // A connection closed unaccepted would be reset after the balancer sent it a request.
        TakeWaiting();
        ::close(listen_fd);
        listen_fd = -1;
    }
};

HttpListener::HttpListener(Handler handler, ListenerOptions options)
    : impl_(std::make_unique<Impl>()) {
    using std::chrono::milliseconds;
    if (options.keep_alive <= milliseconds(0) || options.head_timeout <= milliseconds(0) ||
        options.body_timeout <= milliseconds(0))
        throw std::invalid_argument("the listener's timeouts must be positive");
    if (options.max_connections < 1 || options.max_connections_per_address < 1)
        throw std::invalid_argument("the connection caps must be at least 1");
    ConnectionTable::Limits limits;
    limits.max_connections = options.max_connections;
    limits.max_per_address = options.max_connections_per_address;
    auto ms = [](milliseconds d) { return static_cast<std::int64_t>(d.count()); };
    limits.timeout_ms[static_cast<std::size_t>(Phase::Idle)] = ms(options.keep_alive);
    limits.timeout_ms[static_cast<std::size_t>(Phase::Head)] = ms(options.head_timeout);
    limits.timeout_ms[static_cast<std::size_t>(Phase::Body)] = ms(options.body_timeout);
    limits.timeout_ms[static_cast<std::size_t>(Phase::Writing)] = ms(options.keep_alive);
    limits.timeout_ms[static_cast<std::size_t>(Phase::Closing)] = ms(options.keep_alive);
    // Ending a connection only wakes its owner: a shut read side makes the socket readable.
    impl_->table = std::make_unique<ConnectionTable>(
        limits, [](TableEntry& e) { ::shutdown(static_cast<Connection&>(e).fd, SHUT_RD); });
    impl_->handler = std::move(handler);
    impl_->options = std::move(options);
}

HttpListener::~HttpListener() {
    Stop();
}

int HttpListener::Bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0)
        throw std::runtime_error("cannot bind " + where + ": unknown host");
    int fd = -1;
    int error = 0;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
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
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    impl_->listen_fd = fd;
    return bound;
}

void HttpListener::Start() {
    Impl& impl = *impl_;
    if (impl.listen_fd < 0) throw std::runtime_error("the listener is not bound");
    if (!impl.threads.empty()) return;
    // The sockets never raise SIGPIPE (MSG_NOSIGNAL), but the process has always ignored it
    // while serving, and hoserush-server relies on that when its stdout pipe is closed.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    impl.stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl.timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const int count = std::clamp(impl.options.threads, 1, CpusAvailable());
    for (int i = 0; i < count; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        loop->resume_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        loop->queue = std::make_shared<ResumeQueue>();
        loop->queue->fd = loop->resume_fd;
        impl.loops.push_back(std::move(loop));
    }
    bool made = impl.stop_fd >= 0 && impl.timer_fd >= 0;
    for (const auto& loop : impl.loops) made = made && loop->epoll_fd >= 0 && loop->resume_fd >= 0;
    if (!made)
        throw std::runtime_error(std::string("cannot start the listener: ") + std::strerror(errno));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kSweepInterval).count();
    itimerspec every{};
    every.it_interval.tv_sec = every.it_value.tv_sec = ns / 1000000000;
    every.it_interval.tv_nsec = every.it_value.tv_nsec = ns % 1000000000;
    ::timerfd_settime(impl.timer_fd, 0, &every, nullptr);
    for (const auto& loop : impl.loops) {
        epoll_event stop{};
        stop.events = EPOLLIN;  // level-triggered and never read: it reaches every thread
        stop.data.u64 = kStopTag;
        ::epoll_ctl(loop->epoll_fd, EPOLL_CTL_ADD, impl.stop_fd, &stop);
        epoll_event resume{};
        resume.events = EPOLLIN;
        resume.data.u64 = kResumeTag;
        ::epoll_ctl(loop->epoll_fd, EPOLL_CTL_ADD, loop->resume_fd, &resume);
    }
    impl.WatchShared(impl.timer_fd, kTimerTag);
    impl.WatchShared(impl.listen_fd, kListenTag);
    for (auto& loop : impl.loops)
        impl.threads.emplace_back([&impl, l = loop.get()] { impl.Run(*l); });
}

void HttpListener::Stop() {
    if (!impl_) return;
    Impl& impl = *impl_;
    if (!impl.threads.empty()) {
        // From here a late answer is dropped: its connection closes below without it.
        for (auto& loop : impl.loops) loop->queue->Stop();
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(impl.stop_fd, &one, sizeof one);
        for (auto& t : impl.threads) t.join();
        impl.threads.clear();
    }
    impl.CloseAll();
}

void HttpListener::Drain(std::chrono::milliseconds idle) {
    if (impl_->threads.empty()) return;
    impl_->Drain(idle);
}

std::size_t HttpListener::OpenConnections() const {
    return impl_ && impl_->table ? impl_->table->Count() : 0;
}

}  // namespace hoserush::server
