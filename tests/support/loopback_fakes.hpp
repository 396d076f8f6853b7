#pragma once
// Small servers on loopback that misbehave on purpose: answers that are garbage, slow or cut
// off, and connections dropped after the request was read.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hrtest {

// cpp-httplib on 127.0.0.1 with one handler for every method and path. With `tls` it speaks
// https with a freshly made self-signed certificate (for "localhost" and 127.0.0.1), which a
// client that verifies its peers must refuse.
class FakeHttp {
public:
    using Handler = std::function<void(FakeHttp&, const httplib::Request&, httplib::Response&)>;
    explicit FakeHttp(Handler handler, bool tls = false);
    ~FakeHttp();
    FakeHttp(const FakeHttp&) = delete;
    FakeHttp& operator=(const FakeHttp&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;

    // For slow answers: blocks a handler until Release() or until `most` has passed.
    void Hold(std::chrono::milliseconds most);
    void Release();
    bool released() const { return released_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> released_{false};
};

// Reads each request whole, then ends the first `drops` connections without a byte of answer
// (closed, or reset); later connections get 200 with `body`.
class DroppingServer {
public:
    enum class How { Close, Reset };
    DroppingServer(int drops, How how, std::string body);
    ~DroppingServer();
    DroppingServer(const DroppingServer&) = delete;
    DroppingServer& operator=(const DroppingServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;
    // Every request read so far, head and body as they came.
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void Handle(int fd);

    int drops_;
    How how_;
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The value of a header in a raw request, or empty.
std::string RawHeader(const std::string& request, const std::string& name);

// A loopback port that nobody listens on (bound, then closed again).
int UnusedPort();

}  // namespace hrtest
