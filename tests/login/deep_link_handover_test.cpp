// Deep links between starts of the game: the folder's lock and socket in one process, then the
// real program twice on one data folder, the second start handing its link to the first, also
// while peers that send a byte at a time hold the socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/deep_link_socket.hpp"
#include "server/tests/support.hpp"

using namespace hr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// posix_spawn in StartGame gets this, so the started game inherits the test's own environment.
extern char** environ;

namespace {

// A missing file reads as an empty string, so a caller may poll a log before it exists.
std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Links a listener took, waited for across its thread.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> links;
    // The closure points back at this object and locks its mutex, so a Received is declared before
    // the socket it serves: locals go in reverse order, also when an ASSERT returns early.
    DeepLinkSocket::OnLink Sink() {
        return [this](std::string url) {
            std::lock_guard<std::mutex> lock(mutex);
            links.push_back(std::move(url));
            arrived.notify_all();
        };
    }
};

// A peer of the game's own user that connects and sends one byte every 1.5 s, under any read
// timeout of two seconds, until the game answers or closes.
class StallingPeer {
public:
    explicit StallingPeer(const fs::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected_) thread_ = std::thread([this] { Stall(); });
    }
    ~StallingPeer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);  // wakes its wait at once
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool cutOff() const { return cutOff_; }
    int bytesSent() const { return sent_; }

private:
    void Stall() {
        // Gives up after 15 s: the game should have cut it off long before.
        for (int round = 0; round < 10 && !stop_; ++round) {
            const bool sent = ::send(fd_, "h", 1, MSG_NOSIGNAL) == 1;
            if (sent) ++sent_;
            pollfd p{fd_, POLLIN, 0};
            // Answered or closed: cut off.
            if (!sent || ::poll(&p, 1, 1500) > 0) {
                cutOff_ = true;
                return;
            }
        }
    }
    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false}, cutOff_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(DeepLinkSocket, OneGameHoldsTheFolderAndTakesLinksThroughItsSocket) {
    hrtest::TempDir dir;
    std::unique_ptr<InstanceLock> first, second;
    std::string error;
    ASSERT_EQ(InstanceLock::Take(dir.path(), first, error), InstanceLock::Outcome::Taken) << error;
    EXPECT_EQ(InstanceLock::Take(dir.path(), second, error), InstanceLock::Outcome::Busy);

    // A socket file left by a game that crashed is replaced.
    { std::ofstream(DeepLinkSocket::SocketPath(dir.path())) << "stale"; }
    Received received;
    auto socket = DeepLinkSocket::Listen(dir.path(), received.Sink(), error);
    ASSERT_NE(socket, nullptr) << error;
    EXPECT_EQ(fs::status(DeepLinkSocket::SocketPath(dir.path())).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        std::string url;
        bool taken;
    };
    // 8192 bytes is the longest link taken and 8193 is one too many; a line break or an empty link
    // is refused too.
    const Case cases[] = {
        {"hoserush://zbd/callback?code=a%2Bb&state=s", true},
        {std::string(8192, 'x'), true},
        {std::string(8193, 'x'), false},
        {"hoserush://zbd/callback?code=a\nstate=s", false},
        {"", false},
    };
    size_t taken = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(DeepLinkSocket::Forward(dir.path(), c.url, error), c.taken) << c.url.size();
        if (c.taken) ++taken;
    }
    // The predicate is checked before the first wait, so links that arrived earlier still count.
    // Two of the five cases are expected here.
    std::unique_lock<std::mutex> lock(received.mutex);
    ASSERT_TRUE(
        received.arrived.wait_for(lock, 10s, [&] { return received.links.size() == taken; }));
    EXPECT_EQ(received.links[0], cases[0].url);
    // The sink locks the same mutex, so holding it on would block the delivery of the later link.
    lock.unlock();

    // A peer that sends more than a link is cut off; the listener goes on serving.
    int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, DeepLinkSocket::SocketPath(dir.path()).c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Eight times the longest link. The result of the send is ignored because the listener may
    // hang up halfway; MSG_NOSIGNAL makes that an error instead of a SIGPIPE, which would end the
    // test program.
    std::string flood(64 * 1024, 'y');
    (void)::send(raw, flood.data(), flood.size(), MSG_NOSIGNAL);
    ::close(raw);
    EXPECT_TRUE(DeepLinkSocket::Forward(dir.path(), "hoserush://again", error)) << error;

    socket.reset();
    EXPECT_FALSE(fs::exists(DeepLinkSocket::SocketPath(dir.path())));
    first.reset();
    EXPECT_EQ(InstanceLock::Take(dir.path(), second, error), InstanceLock::Outcome::Taken);
}

TEST(DeepLinkSocket, WithEveryPlaceTakenByStallingPeersAHandOffWaitsItsTurnAndArrives) {
    hrtest::TempDir dir;
    Received received;
    std::string error;
    auto socket = DeepLinkSocket::Listen(dir.path(), received.Sink(), error);
    ASSERT_NE(socket, nullptr) << error;
    std::vector<std::unique_ptr<StallingPeer>> stalling;
    for (int i = 0; i < 12; ++i) {
        stalling.push_back(std::make_unique<StallingPeer>(DeepLinkSocket::SocketPath(dir.path())));
        ASSERT_TRUE(stalling.back()->connected());
    }
    EXPECT_TRUE(DeepLinkSocket::Forward(dir.path(), "hoserush://zbd/callback?code=c", error))
        << error;
    std::unique_lock<std::mutex> lock(received.mutex);
    ASSERT_TRUE(received.arrived.wait_for(lock, 10s, [&] { return !received.links.empty(); }));
    EXPECT_EQ(received.links, std::vector<std::string>{"hoserush://zbd/callback?code=c"});
}

// The real program, started as the desktop entry starts it.
class Handover : public ::testing::Test {
protected:
    hrtest::TempDir dir;
    // Built from `dir`, so it has to stay declared after it. The logs and captured output lie
    // beside this folder, not in it.
    fs::path data = dir.path() / "data";
    pid_t running = -1;

    void TearDown() override {
        // kill with -1 would signal every process the user may signal, so a test that started no
        // game must skip this. The wait lets the game end before `dir` is destroyed.
        if (running > 0) {
            ::kill(running, SIGTERM);
            ::waitpid(running, nullptr, 0);
        }
    }
    // A long headless game whose log lines go to `log`.
    void StartGame(const fs::path& log) {
        // `exec` puts env in the shell's place and env then becomes the game, so `running` is the
        // game's own pid and the SIGTERM in TearDown reaches it rather than a shell in between.
        std::string cmd = std::string("exec env HOSERUSH_ASSETS_DIR='") + HOSERUSH_TEST_ASSETS +
                          "' '" HOSERUSH_GAME
                          "' --headless --verbose --seconds 100000 "
                          "--data-dir '" +
                          data.string() + "' >/dev/null 2>'" + log.string() + "'";
        const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        ASSERT_EQ(
            ::posix_spawn(&running, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
        // The socket file is the sign that the game is ready: from then on a second start has
        // something to hand its link to.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(DeepLinkSocket::SocketPath(data)); }))
            << Read(log);
    }
    struct Outcome {
        int status = -1;
        std::string out, err;
    };
    // Blocks until the program ends, so `args` must make it end by itself. They go to the shell as
    // they stand, and a link needs its own quotes: a bare `&` would cut the command in two.
    Outcome Run(const std::string& args) {
        std::string cmd = std::string("HOSERUSH_ASSETS_DIR='") + HOSERUSH_TEST_ASSETS + "' '" +
                          HOSERUSH_GAME "' " + args + " --data-dir '" + data.string() + "' >'" +
                          (dir.path() / "out").string() + "' 2>'" + (dir.path() / "err").string() +
                          "' </dev/null";
        Outcome r;
        int raw = std::system(cmd.c_str());
        // -1 stands for a shell that did not exit normally, and matches no status the tests
        // expect.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Read(dir.path() / "out");
        r.err = Read(dir.path() / "err");
        return r;
    }
    // The bound only turns a hang into a failure.
    template <class F>
    static bool WaitFor(F done) {
        // `done` is tried at once and then about every 20 ms. The steady clock keeps the limit
        // independent of changes to the system time.
        for (auto giveUp = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < giveUp; std::this_thread::sleep_for(20ms))
            if (done()) return true;
        return false;
    }
};

TEST_F(Handover, ASecondStartHandsItsLinkToTheRunningGameAndEnds) {
    const fs::path log = dir.path() / "first.log";
    StartGame(log);
    Outcome second = Run("--deep-link 'hoserush://zbd/callback?code=one-time-code&state=s1'");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("the link went to the game already running"), std::string::npos);
    // The second start may end before the first game has written its line, so the log is polled.
    EXPECT_TRUE(WaitFor([&] {
        return Read(log).find("deep link url hoserush://zbd/callback") != std::string::npos;
    })) << Read(log);
    EXPECT_EQ(Read(log).find("one-time-code"), std::string::npos) << "the code is not logged";

    // Without a link there is nothing to hand over, so a held folder is an error for this start.
    Outcome plain = Run("--headless --seconds 1");
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("a game is already running on the data folder"), std::string::npos)
        << plain.err;
    // The `\n` is a real line break inside the shell's quotes, which makes this a link that
    // Forward refuses although a game is running.
    Outcome broken = Run("--deep-link 'hoserush://zbd/callback?code=a\nb'");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("did not reach the running game"), std::string::npos) << broken.err;
}

TEST_F(Handover, APeerThatStallsIsCutOffAndHoldsUpNoHandOffMeanwhile) {
    const fs::path log = dir.path() / "first.log";
    StartGame(log);
    // The socket's file is there from its bind; it takes connections from its listen, a moment
    // later.
    std::optional<StallingPeer> peer;
    ASSERT_TRUE(WaitFor([&] {
        peer.emplace(DeepLinkSocket::SocketPath(data));
        return peer->connected();
    }));
    StallingPeer& stalling = *peer;
    ASSERT_TRUE(WaitFor([&] { return stalling.bytesSent() > 0; }));

    Outcome second = Run("--deep-link 'hoserush://zbd/callback?code=one-time-code&state=s1'");
    const bool stalledThroughout = !stalling.cutOff();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("the link went to the game already running"), std::string::npos);
    EXPECT_TRUE(stalledThroughout) << "the hand-off waited for the stalling peer to go";
    EXPECT_TRUE(WaitFor([&] {
        return Read(log).find("deep link url hoserush://zbd/callback") != std::string::npos;
    })) << Read(log);

    // The whole exchange is bounded, not each read: cut off at two seconds, after two bytes or
    // three on a slow machine, where a bound on each read would keep it for good.
    EXPECT_TRUE(WaitFor([&] { return stalling.cutOff(); }));
    EXPECT_LE(stalling.bytesSent(), 4);
    EXPECT_NE(Read(log).find("did not finish its link in time"), std::string::npos) << Read(log);
}

TEST_F(Handover, WithNoGameRunningTheLinkStartsOneAsItsLaunchAddress) {
    Outcome r =
        Run("--headless --verbose --seconds 4 --deep-link "
            "'hoserush://zbd/callback?code=one-time-code&state=s1'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The login controller takes it when the game scene makes it.
    EXPECT_NE(r.err.find("deep link url hoserush://zbd/callback"), std::string::npos) << r.err;
    // No login was started on this fresh data folder, so `s1` matches no stored state. The line
    // proves that the link came as far as the controller's check.
    EXPECT_NE(r.err.find("the returned state does not match"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("one-time-code"), std::string::npos);
    EXPECT_FALSE(fs::exists(DeepLinkSocket::SocketPath(data))) << "the socket goes with the game";
}

}  // namespace

namespace {

TEST(DesktopEntry, TheInstallRegistersTheReturnSchemeForThisUserOnly) {
    hrtest::TempDir home;
    // The home and both XDG folders point into the temporary directory, so the install leaves the
    // desktop entries of whoever runs the test alone.
    const std::string env = "HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
                            (home.path() / "data").string() + "' XDG_CONFIG_HOME='" +
                            (home.path() / "config").string() +
                            "' HOSERUSH_GAME='" HOSERUSH_GAME "' ";
    const std::string script = "'" HOSERUSH_SOURCE_DIR "/scripts/run' --install";
    ASSERT_EQ(std::system((env + script + " >/dev/null").c_str()), 0);
    const fs::path apps = home.path() / "data" / "applications";
    const std::string links = Read(apps / "hoserush-url.desktop");
    // The line breaks at both ends make this a match of the whole line. The desktop puts the
    // clicked address in place of `%u`; the plain menu entry checked below has no such argument.
    EXPECT_NE(links.find("\nExec=\"" HOSERUSH_GAME "\" --deep-link %u\n"), std::string::npos)
        << links;
    EXPECT_NE(links.find("\nMimeType=x-scheme-handler/hoserush;x-scheme-handler/app;\n"),
              std::string::npos);
    EXPECT_NE(links.find("\nNoDisplay=true\n"), std::string::npos) << "not a second menu item";
    EXPECT_NE(Read(apps / "hoserush.desktop").find("\nExec=\"" HOSERUSH_GAME "\"\n"),
              std::string::npos);

    ASSERT_EQ(std::system((env + script + " --uninstall >/dev/null").c_str()), 0);
    EXPECT_FALSE(fs::exists(apps / "hoserush-url.desktop"));
    EXPECT_FALSE(fs::exists(apps / "hoserush.desktop"));
}

}  // namespace
