#pragma once
// The server's outgoing HTTP calls (payout, identity and wallet services), over libcurl.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

struct HttpClientOptions {
    // The whole call, from connecting to the last byte of the answer.
    std::chrono::milliseconds timeout{15000};
    std::chrono::milliseconds connect_timeout{5000};
    // A larger answer is no answer: an outside service never needs more for one transfer.
    std::size_t max_answer_bytes = 256 * 1024;
    // Certificate authorities for https; empty uses the system's.
    std::string ca_file;
};

// No answer came: a timeout, a refused or dropped connection, a failed TLS check, a redirect
// (never followed), an oversize answer. The text names the origin only, never the path or query.
class HttpClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options);

    // `url` is absolute, http:// or https://. Safe to call from many threads at once.
    HttpResponse Send(const std::string& method, const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body, const std::string& content_type) const;

private:
    HttpClientOptions options_;
};

// "scheme://host[:port]" of an absolute URL, for log lines (the rest may carry references).
std::string OriginOf(const std::string& url);

}  // namespace hoserush::server
