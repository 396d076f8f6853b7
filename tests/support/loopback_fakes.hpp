#pragma once
// A small server on loopback that misbehaves on purpose: connections dropped after the request
// was read. Answers that are garbage or slow come from FakeHttp (fake_http.hpp).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hrtest {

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
