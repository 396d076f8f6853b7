/*
 * Runs a loopback HTTP server that records requests and answers them through a supplied route
 * function, with scripted failures and delays. Serve takes one queued trouble per request, in
 * arrival order, and applies it around the route call. The script, the request log, the delay and
 * the delayed-answer threads share mutex_, which is released before any sleep or route call.
 */
#include "fake_service.hpp"

#include <thread>

namespace hrtest {

FakeService::FakeService(Route route, std::chrono::milliseconds slow,
                         std::chrono::milliseconds lost)
    : route_(std::move(route)),
      slow_(slow),
      lost_(lost),
      listener_([this](HttpRequest&& r,
                       hoserush::server::Responder w) { Serve(std::move(r), std::move(w)); },
                [] {
                    hoserush::server::ListenerOptions o;
                    o.threads = 2;
                    return o;
                }()) {
    // Port 0 lets the system pick a free port, which Url() then reports.
    port_ = listener_.Bind("127.0.0.1", 0);
    listener_.Start();
}

FakeService::~FakeService() {
    std::vector<std::thread> later;
    {
        std::lock_guard lock(mutex_);
        // Swapping the threads out lets the joins run without mutex_, which Serve also needs.
        later.swap(later_);
    }
    for (auto& t : later) t.join();
    listener_.Stop();
}

void FakeService::AnswerAfter(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

std::string FakeService::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void FakeService::Next(std::vector<Trouble> troubles) {
    std::lock_guard lock(mutex_);
    // Replaces whatever is still queued: after {Fail, Slow}, the first request gets 503, the
    // second waits slow_, the third is served normally.
    troubles_.assign(troubles.begin(), troubles.end());
}

std::vector<HttpRequest> FakeService::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeService::Serve(HttpRequest&& request, hoserush::server::Responder responder) {
    Trouble trouble = Trouble::None;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        // Logged before any trouble applies, so Requests() includes failed attempts too.
        requests_.push_back(request);
        delay = delay_;
        if (!troubles_.empty()) {
            trouble = troubles_.front();
            troubles_.pop_front();
        }
    }
    // Fail returns before route_ runs and ignores the AnswerAfter delay.
    if (trouble == Trouble::Fail) {
        HttpResponse busy;
        busy.status = 503;
        busy.body = R"({"success":false,"message":"Service unavailable"})";
        responder(std::move(busy));
        return;
    }
    if (trouble == Trouble::Slow) std::this_thread::sleep_for(slow_);
    HttpResponse answer = route_(request);
    // The work is done; the caller has given up by the time the answer leaves.
    if (trouble == Trouble::Lost) std::this_thread::sleep_for(lost_);
    // This wait adds to slow_ or lost_, but on its own thread, so Serve returns at once.
    if (delay.count() > 0) {
        std::lock_guard lock(mutex_);
        later_.emplace_back(
            [delay, answer = std::move(answer), responder = std::move(responder)]() mutable {
                std::this_thread::sleep_for(delay);
                responder(std::move(answer));
            });
        return;
    }
    responder(std::move(answer));
}

}  // namespace hrtest
