#pragma once
// A small HTTP server on loopback for tests that play another service (a backend, an identity
// provider, a wallet, a payout service): one handler answers every method and path.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http_test_client.hpp"

namespace hrtest {

struct FakeRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::string path;    // the target without its query
    Headers headers;
    std::string body;
    int peer_port = 0;  // the caller's end: one per connection
    bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
    std::string Header(const std::string& name) const;
};

struct FakeResponse {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body goes out in chunks instead: each call gives the next piece until it
    // returns false (the answer then ends).
    std::function<bool(std::string& piece)> chunks;
    void SetContent(std::string content, const std::string& content_type);
};

// A freshly made self-signed certificate for "localhost" and 127.0.0.1 and its key, written as
// PEM files, for an https server of a test's own; a client trusts it through SetCaFile.
void WriteSelfSignedCertificate(const std::string& certificate_path, const std::string& key_path);

// With `tls` it speaks https with a freshly made self-signed certificate (for "localhost" and
// 127.0.0.1), which a client that verifies its peers must refuse. Each connection is served on a
// thread of its own, so a held answer holds up no other caller.
class FakeHttp {
public:
    using Handler = std::function<void(FakeHttp&, const FakeRequest&, FakeResponse&)>;
    explicit FakeHttp(Handler handler, bool tls = false);
    ~FakeHttp();
    FakeHttp(const FakeHttp&) = delete;
    FakeHttp& operator=(const FakeHttp&) = delete;

    int port() const;
    std::string Url(const std::string& path) const;

    // For slow answers: blocks a handler until Release() or until `most` has passed.
    void Hold(std::chrono::milliseconds most);
    void Release();
    bool released() const { return released_.load(); }

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> released_{false};
};

}  // namespace hrtest
