#pragma once
// The tests' HTTP client on libcurl: the calls a test makes past the game, as a browser or a
// second player would. One connection per client object, kept alive between calls.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace hrtest {

// Header names compare without regard to case, as HTTP has them.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;

struct HttpAnswer {
    int status = 0;
    Headers headers;
    std::string body;
    // The first value of a header, or empty.
    std::string Header(const std::string& name) const;
};

// An answer, or why there is none (refused, timed out, cut off).
class HttpResult {
public:
    explicit HttpResult(HttpAnswer answer) : answer_(std::move(answer)) {}
    explicit HttpResult(std::string error) : error_(std::move(error)) {}
    explicit operator bool() const { return answer_.has_value(); }
    const HttpAnswer* operator->() const { return &*answer_; }
    const HttpAnswer& operator*() const { return *answer_; }
    const std::string& error() const { return error_; }

private:
    std::optional<HttpAnswer> answer_;
    std::string error_;
};

class HttpTestClient {
public:
    // `origin`: "http://127.0.0.1:8080"; paths are added to it.
    explicit HttpTestClient(std::string origin);
    HttpTestClient(const std::string& host, int port);
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    // The most a call may take, connecting included; 30 s unless set.
    void SetTimeout(std::chrono::milliseconds most);
    // Calls go out from this local address ("127.0.0.2": a second peer on the same machine).
    void SetLocalAddress(std::string address);
    // An https peer is trusted when its certificate is signed by the one in this file (a test's
    // own self-signed one) instead of the system's authorities.
    void SetCaFile(std::string path);

    HttpResult Get(const std::string& path, const Headers& headers = {});
    HttpResult Post(const std::string& path, const std::string& body,
                    const std::string& content_type);
    HttpResult Post(const std::string& path, const Headers& headers, const std::string& body,
                    const std::string& content_type);
    HttpResult Put(const std::string& path, const Headers& headers, const std::string& body,
                   const std::string& content_type);
    HttpResult Delete(const std::string& path, const Headers& headers = {},
                      const std::string& body = "", const std::string& content_type = "");
    // Any method; a body is sent whenever the method is not GET or HEAD.
    HttpResult Send(const std::string& method, const std::string& path, const Headers& headers,
                    const std::string& body = "", const std::string& content_type = "");

private:
    std::string origin_;
    std::chrono::milliseconds timeout_{30000};
    std::string local_;
    std::string ca_file_;
    void* curl_;        // one easy handle: its connection stays open between calls
    std::mutex mutex_;  // one call at a time on the connection
};

// A text as it goes into a query or a form ("a b&c" -> "a%20b%26c").
std::string QueryEscape(const std::string& text);

}  // namespace hrtest
