// Run uploads that nobody may make, all at once: 1 500 connections each sending a head with an
// unknown ticket and a 900 KB body, against a real hoserush-server. Prints the server's memory
// before the flood and at its highest (VmHWM), and how the uploads were answered.
//   build/bin/upload_flood_bench [--server PATH] [--connections N] [--body-bytes N]
// The connections come from 127.0.0.1, .2, ... in groups of 250, below the server's cap per
// address (256).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "child_process.hpp"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kPerAddress = 250;

// One connection's place in the flood. Its index in the vector is also its epoll key and picks its
// source address; fd is -1 before the socket opens and after it closes.
struct Upload {
    int fd = -1;
    std::size_t sent = 0;
    std::string in;
    int status = -1;  // -1: not answered yet; 0: cut off without an answer
};

// Starts a connection without waiting for it: EINPROGRESS counts as success, and how the handshake
// ends shows up later as an epoll event in Flood. The caller owns the descriptor returned; -1
// means that nothing is left open.
int Connect(int port, int index) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(index / kPerAddress));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind has to come before the connect, which would otherwise choose the source address
    // itself.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends every upload and reads each one's answer; closes a connection once it is answered.
std::map<int, int> Flood(int port, int connections, const std::string& request,
                         std::chrono::seconds most) {
    std::vector<Upload> uploads(static_cast<std::size_t>(connections));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Sockets still waiting for an answer; the loop below ends when it reaches 0.
    int open = 0;
    for (int i = 0; i < connections; ++i) {
        Upload& u = uploads[static_cast<std::size_t>(i)];
        u.fd = Connect(port, i);
        if (u.fd < 0) {
            u.status = 0;
            continue;
        }
        epoll_event ev{};
        // Without EPOLLET these are level-triggered, so whatever one pass leaves unread or unsent
        // is reported again by the next wait.
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, u.fd, &ev);
        ++open;
    }
    // Settles an upload, once for each opened socket. Closing the descriptor also takes it out of
    // the epoll set.
    auto finish = [&](Upload& u, int status) {
        u.status = status;
        ::close(u.fd);
        u.fd = -1;
        --open;
    };
    const auto until = SteadyClock::now() + most;
    std::vector<epoll_event> events(256);
    char buf[4096];
    while (open > 0 && SteadyClock::now() < until) {
        // The 100 ms limit lets the loop check its deadline even when no socket has an event.
        const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int e = 0; e < n; ++e) {
            Upload& u = uploads[events[static_cast<std::size_t>(e)].data.u32];
            if (u.fd < 0) continue;
            const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
            if ((what & EPOLLOUT) && u.sent < request.size()) {
                for (;;) {
                    ssize_t put = ::send(u.fd, request.data() + u.sent, request.size() - u.sent,
                                         MSG_NOSIGNAL);
                    // This ends the loop in three cases: 0 when no bytes are left to send, -1 when
                    // the socket's buffer is full, and -1 on an error, which is left to the
                    // reading half below.
                    if (put <= 0) break;
                    u.sent += static_cast<std::size_t>(put);
                }
                // A socket with nothing left to send stays writable and would wake every wait, so
                // from here on only the reading side is watched.
                if (u.sent == request.size()) {
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLRDHUP;
                    ev.data.u32 = events[static_cast<std::size_t>(e)].data.u32;
                    ::epoll_ctl(epoll, EPOLL_CTL_MOD, u.fd, &ev);
                }
            }
            // Hang-ups and errors go through recv too, so an answer that came in before the cut is
            // still counted. The answer may also arrive while the body is only partly sent.
            if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                ssize_t got = ::recv(u.fd, buf, sizeof buf, 0);
                if (got > 0) u.in.append(buf, static_cast<std::size_t>(got));
                // The code follows the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 401 ..." yields
                // 401. A complete first line is enough; the rest of the answer is dropped.
                if (u.in.find("\r\n") != std::string::npos && u.in.size() > 12)
                    finish(u, std::atoi(u.in.c_str() + 9));
                else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    finish(u, 0);
            }
        }
    }
    std::map<int, int> by_status;
    // Uploads still open at the deadline keep status -1, so the counts add up to the number of
    // connections.
    for (Upload& u : uploads) {
        if (u.fd >= 0) ::close(u.fd);
        ++by_status[u.status];
    }
    ::close(epoll);
    return by_status;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string server = HOSERUSH_SERVER_EXE;
    int connections = 1500;
    std::size_t body_bytes = 900 * 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--server") {
            server = argv[i + 1];
        } else if (arg == "--connections") {
            // Text that is not a number reads as 0 and is raised to 1.
            connections = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--body-bytes") {
            body_bytes = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
        } else {
            std::fprintf(stderr, "usage: %s [--server PATH] [--connections N] [--body-bytes N]\n",
                         argv[0]);
            return 2;
        }
    }
    // Both ends of every connection are in this machine's descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Raised before the server starts, because a child process inherits its parent's limits.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const auto dir = hrbench::BenchDir("upload-flood");
    hrbench::ChildProcess process(
        {server, "--listen", "127.0.0.1:0", "--db", (dir / "flood.db").string()},
        (dir / "server.log").string());
    const std::string line = process.ReadLine(std::chrono::seconds(10));
    // Port 0 above leaves the choice to the system, so the real port is read after the last colon
    // of the server's line.
    const auto colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
        std::fprintf(stderr, "the server did not start: %s\n", line.c_str());
        return 1;
    }
    const int port = std::atoi(line.c_str() + colon + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = hrbench::ResidentMegabytes("VmRSS:", process.pid());

    // Built once and shared by all the connections; a copy for each would take 1500 x 900 KB,
    // about 1.35 GB, in this process.
    const std::string request =
        "POST /v1/tournament-runs/00000000000000000000000000000000/upload HTTP/1.1\r\n"
        "Host: bench\r\nAuthorization: Bearer not-a-ticket\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body_bytes) + "\r\n\r\n" + std::string(body_bytes, 'x');
    const auto started = SteadyClock::now();
    const auto answers = Flood(port, connections, request, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    // Read while the server still runs, since its /proc entry goes with it.
    const double peak = hrbench::ResidentMegabytes("VmHWM:", process.pid());
    process.Stop(SIGKILL);
    std::filesystem::remove_all(dir);

    std::printf("%d connections, each an upload with an unknown ticket and a %zu-byte body\n",
                connections, body_bytes);
    std::printf("server resident: %.1f MB before, %.1f MB at its highest (VmHWM)\n", before, peak);
    std::printf("answered in %.2f s:", seconds);
    // The map is sorted by status, so "unanswered" (-1) prints first, then "cut" (0), then the
    // HTTP codes in rising order.
    for (const auto& [status, count] : answers)
        std::printf(" %s %d",
                    status < 0    ? "unanswered"
                    : status == 0 ? "cut"
                                  : std::to_string(status).c_str(),
                    count);
    std::printf("\n");
    // The exit code says only that the measurement ran, whatever the answers were.
    return 0;
}
