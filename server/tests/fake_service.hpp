#pragma once
// An outside service on a loopback port, served by the server's own HTTP core, whose next
// answers can be slow, failing or lost. What the service does with a request is the test's.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hoserush/server/server.hpp"
#include "http/http_listener.hpp"

namespace hrtest {

using hoserush::server::HttpRequest;
using hoserush::server::HttpResponse;

enum class Trouble {
    None,
    Slow,  // answers, but only after `slow` (shorter than the caller's timeout)
    Fail,  // 503 without doing anything
    Lost,  // does the work, then holds the answer past the caller's timeout
};

class FakeService {
public:
    using Route = std::function<HttpResponse(const HttpRequest&)>;

    explicit FakeService(Route route,
                         std::chrono::milliseconds slow = std::chrono::milliseconds(300),
                         std::chrono::milliseconds lost = std::chrono::milliseconds(1600));
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    // The coming requests meet these troubles in turn; after them, none.
    void Next(std::vector<Trouble> troubles);
    // Every request received so far, in order.
    std::vector<HttpRequest> Requests();
    // Every answer from now on leaves this long after its work is done, from a thread of its
    // own, so that many wait at once (a provider's own answer time).
    void AnswerAfter(std::chrono::milliseconds delay);

private:
    void Serve(HttpRequest&& request, hoserush::server::Responder responder);

    Route route_;
    std::chrono::milliseconds slow_, lost_;
    std::mutex mutex_;
    std::deque<Trouble> troubles_;
    std::vector<HttpRequest> requests_;
    std::chrono::milliseconds delay_{0};
    std::vector<std::thread> later_;
    hoserush::server::HttpListener listener_;
    int port_ = 0;
};

}  // namespace hrtest
