#pragma once
// Requests over the network: libcurl's multi interface on one worker thread of its own. The
// main thread only hands requests over and picks answers up; no frame waits on the network.
// TLS peers are verified for https (certificate and host name); only http and https are spoken;
// redirects are not followed.
#include <memory>

#include "platform/http.hpp"

namespace hr {

class CurlTransport : public Transport {
public:
    explicit CurlTransport(HttpSettings settings = {});
    // Requests still running are abandoned: their answers are never collected.
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    void Start(uint64_t id, HttpRequest request) override;
    std::vector<Answer> Collect() override;
    std::size_t Waiting() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace hr
