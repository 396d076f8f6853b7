#include "app/deep_link_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/data_folder.hpp"
#include "platform/log.hpp"

namespace hr {

namespace {

constexpr size_t kMaxLink = 8192;
constexpr const char* kAccepted = "ok\n";
// A start hands its link over at once; a peer gets this long for its whole exchange, however it
// spreads its bytes, and several are served together, so one that stalls holds up no other.
constexpr auto kExchangeTime = std::chrono::seconds(2);
constexpr size_t kMostPeers = 8;

std::string Why(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool Address(const std::filesystem::path& path, sockaddr_un& address, std::string& error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Equality is refused too, because the terminating zero needs a byte: with Linux's 108-byte
    // sun_path, 107 characters fit and 108 do not.
    if (text.size() >= sizeof address.sun_path) {
        error = "the data folder's path is too long for a socket (" + text + ")";
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// A whole write, or false.
bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the game.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Up to `most` bytes until the peer closes its side; false when it sends more or stalls.
bool ReadToEnd(int fd, std::string& out, size_t most) {
    char buffer[1024];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, size_t(n));
        // Checked after the append, so exactly `most` bytes pass, while `out` can run over by up
        // to one buffer before the read fails.
        if (out.size() > most) return false;
    }
}

void SetTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

InstanceLock::Outcome InstanceLock::Take(const std::filesystem::path& dataDir,
                                         std::unique_ptr<InstanceLock>& lock, std::string& error) {
    std::string folderError;  // a folder that cannot be made shows in the open below
    MakeOwnerOnlyFolder(dataDir, folderError);
    const std::filesystem::path file = dataDir / "instance.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Why("the game's lock " + file.string() + " cannot be opened");
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool busy = errno == EWOULDBLOCK;
        if (!busy) error = Why("the game's lock " + file.string() + " cannot be taken");
        ::close(fd);
        return busy ? Outcome::Busy : Outcome::Failed;
    }
    lock.reset(new InstanceLock(fd));
    return Outcome::Taken;
}

// Closing releases the lock. The file stays, so that later starts lock the same inode and not a
// fresh one beside it.
InstanceLock::~InstanceLock() {
    ::close(fd_);
}

std::filesystem::path DeepLinkSocket::SocketPath(const std::filesystem::path& dataDir) {
    return dataDir / "deep-link.sock";
}

bool DeepLinkSocket::Acceptable(const std::string& url) {
    if (url.empty() || url.size() > kMaxLink) return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass; as negative chars they would count as below
    // 0x20.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::unique_ptr<DeepLinkSocket> DeepLinkSocket::Listen(const std::filesystem::path& dataDir,
                                                       OnLink onLink, std::string& error) {
    const std::filesystem::path path = SocketPath(dataDir);
    sockaddr_un address;
    if (!Address(path, address, error)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Why("no socket for deep links");
        return nullptr;
    }
    // Left by a game that ended without cleaning up; the lock says nobody listens on it.
    ::unlink(path.c_str());
    // Owner-only from the start (Linux gives the socket file the mode of the unbound socket):
    // nobody else may even connect. The peer check below holds either way.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        error = Why("the deep-link socket " + path.string() + " cannot listen");
        ::close(fd);
        return nullptr;
    }
    // The listener sleeps in poll without a timeout; a byte in this pipe is how the destructor
    // wakes it.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error = Why("no wake-up pipe for the deep-link socket");
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<DeepLinkSocket>(
        new DeepLinkSocket(fd, wake[0], wake[1], path, std::move(onLink)));
}

DeepLinkSocket::DeepLinkSocket(int listenFd, int wakeRead, int wakeWrite,
                               std::filesystem::path path, OnLink onLink)
    : listenFd_(listenFd),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite),
      path_(std::move(path)),
      onLink_(std::move(onLink)) {
    // Started in the body, once the descriptors, path and callback that Serve uses are in place.
    thread_ = std::thread([this] { Serve(); });
}

// Joins before closing, so the thread never polls a closed or reused descriptor. A client being
// answered is finished first. The callback must not destroy this object, as the thread would then
// join itself.
DeepLinkSocket::~DeepLinkSocket() {
    char stop = 1;
    while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::unlink(path_.c_str());
}

// One connection being read: its link so far and the moment its whole exchange must be over.
struct DeepLinkSocket::Peer {
    int fd;
    std::string link;
    std::chrono::steady_clock::time_point deadline;
};

void DeepLinkSocket::Serve() {
    std::vector<Peer> peers;
    for (;;) {
        // While every place is taken the next start waits in the backlog, for two seconds at
        // most: the oldest peer is through by then, or cut off.
        const bool room = peers.size() < kMostPeers;
        std::vector<pollfd> fds = {{wakeRead_, POLLIN, 0}, {room ? listenFd_ : -1, POLLIN, 0}};
        auto due = std::chrono::steady_clock::time_point::max();
        for (const Peer& p : peers) {
            fds.push_back({p.fd, POLLIN, 0});
            due = std::min(due, p.deadline);
        }
        int wait = -1;
        if (!peers.empty())
            wait = int(std::max<std::int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(due -
                                                                std::chrono::steady_clock::now())
                       .count()));
        if (::poll(fds.data(), fds.size(), wait) < 0) {
            if (errno == EINTR) continue;
            LogError(Why("deep links: the socket stopped"));
            break;
        }
        if (fds[0].revents) break;
        // Peers first: a place that frees now is taken by a start waiting in the backlog.
        const auto now = std::chrono::steady_clock::now();
        std::vector<Peer> still;
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& p = peers[i];
            bool open = true;
            if (fds[i + 2].revents) open = Read(p);
            if (open && now >= p.deadline) {
                LogWarning("deep links: a peer that did not finish its link in time was cut off");
                SendAll(p.fd, "refused\n");
                open = false;
            }
            if (open)
                still.push_back(std::move(p));
            else
                ::close(p.fd);
        }
        peers = std::move(still);
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0 && FromThisUser(client))
                peers.push_back({client, {}, now + kExchangeTime});
            else if (client >= 0)
                ::close(client);
        }
    }
    for (const Peer& p : peers) ::close(p.fd);
}

bool DeepLinkSocket::FromThisUser(int client) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
        peer.uid == ::geteuid())
        return true;
    LogWarning("deep links: a link from another user was refused");
    return false;
}

bool DeepLinkSocket::Read(Peer& p) {
    char buffer[1024];
    for (;;) {
        ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) break;
        p.link.append(buffer, size_t(n));
        if (p.link.size() > kMaxLink) break;
    }
    // The peer has closed its side, or sent more than a link.
    if (!Acceptable(p.link)) {
        LogWarning("deep links: a link that is not an address was refused");
        SendAll(p.fd, "refused\n");
        return false;
    }
    LogInfo("deep links: a link came from another start of the game");
    onLink_(std::move(p.link));
    SendAll(p.fd, kAccepted);
    return false;
}

// Only a failed connect is retried, every 50 ms for about five seconds. Once connected, the link
// is sent a single time and any failure is final, so one call cannot deliver it twice.
bool DeepLinkSocket::Forward(const std::filesystem::path& dataDir, const std::string& url,
                             std::string& error) {
    if (!Acceptable(url)) {
        error = "a deep link is 1 to 8192 characters without control characters";
        return false;
    }
    sockaddr_un address;
    if (!Address(SocketPath(dataDir), address, error)) return false;
    // The running game may still be starting: its socket comes a moment after its lock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = Why("no socket");
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            SetTimeout(fd, 5);
            std::string answer;
            // Shutting down the write side marks the end of the link, as no length is sent.
            // Without it the listener would wait for more until its timeout and refuse.
            bool sent =
                SendAll(fd, url) && ::shutdown(fd, SHUT_WR) == 0 && ReadToEnd(fd, answer, 64);
            ::close(fd);
            if (sent && answer == kAccepted) return true;
            error = sent ? "the running game refused the link" : "the running game did not answer";
            return false;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() > giveUp) {
            error = Why("the running game cannot be reached");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace hr
