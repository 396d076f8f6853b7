#pragma once
// One running game per data folder, and how a second start reaches it. The running game holds
// the folder's lock ("instance.lock", flock) for its whole life and listens on a Unix socket in
// the folder ("deep-link.sock", mode 0600); `hoserush --deep-link URL` connects, sends the
// address and exits. The listener takes links only from processes of its own user (the peer's
// credentials are checked), at most 8 KiB each, without control characters. A peer has two
// seconds for its whole exchange, and several are served at once: one that stalls holds up
// neither the others nor the next start's hand-off.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace hr {

class InstanceLock {
public:
    enum class Outcome { Taken, Busy, Failed };
    // Busy: another game runs on this folder. Failed: the lock file could not be made (`error`).
    static Outcome Take(const std::filesystem::path& dataDir, std::unique_ptr<InstanceLock>& lock,
                        std::string& error);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

class DeepLinkSocket {
public:
    using OnLink = std::function<void(std::string url)>;
    // Listens while the returned object lives; `onLink` runs on the listener's own thread. Call
    // only while holding the folder's InstanceLock: a socket left by a crashed game is replaced.
    static std::unique_ptr<DeepLinkSocket> Listen(const std::filesystem::path& dataDir,
                                                  OnLink onLink, std::string& error);
    // Hands `url` to the game running on the folder; false with `error` when none took it.
    static bool Forward(const std::filesystem::path& dataDir, const std::string& url,
                        std::string& error);
    // The link a listener accepts: 1 to 8192 bytes, none of them a control character.
    static bool Acceptable(const std::string& url);
    static std::filesystem::path SocketPath(const std::filesystem::path& dataDir);

    ~DeepLinkSocket();
    DeepLinkSocket(const DeepLinkSocket&) = delete;
    DeepLinkSocket& operator=(const DeepLinkSocket&) = delete;

private:
    DeepLinkSocket(int listenFd, int wakeRead, int wakeWrite, std::filesystem::path path,
                   OnLink onLink);
    struct Peer;
    void Serve();
    static bool FromThisUser(int client);
    // Reads what the peer has sent; false once it is answered (or gone) and may be closed.
    bool Read(Peer& peer);

    int listenFd_, wakeRead_, wakeWrite_;
    std::filesystem::path path_;
    OnLink onLink_;
    std::thread thread_;
};

}  // namespace hr
