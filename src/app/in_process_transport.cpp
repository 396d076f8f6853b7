/*
 * Answers a request at once but holds the answer back until its frame comes. Starting a request
 * checks the address, runs the server's handler on the spot, and queues the result with the frame
 * it is due; collecting takes the due answers off the front of the queue. Refused requests wait in
 * the same queue as answered ones, so a caller meets failures with the same delay.
 */
#include "app/in_process_transport.hpp"

#include <chrono>

#include "hoserush/server/server.hpp"

namespace hr {

// A negative delay counts as 0. Slashes at the end of the base are dropped so that the rest of a
// request's address still starts with its own slash.
InProcessTransport::InProcessTransport(hoserush::server::Server& server, std::string baseUrl,
                                       std::function<uint64_t()> frameNow, int delayFrames)
    : server_(server),
      baseUrl_(std::move(baseUrl)),
      frameNow_(std::move(frameNow)),
      delayFrames_(delayFrames < 0 ? 0 : delayFrames) {
    while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

void InProcessTransport::Start(uint64_t id, HttpRequest request) {
    HttpResponse response;
    // The character after the base decides too: a base ending in port 80 must not accept an
    // address on port 8080, which starts with the same text.
    const bool ours = request.url.compare(0, baseUrl_.size(), baseUrl_) == 0 &&
                      (request.url.size() == baseUrl_.size() ||
                       request.url[baseUrl_.size()] == '/' || request.url[baseUrl_.size()] == '?');
    if (!ours) {
        response.failure = HttpFailure::Unreachable;
        response.error = "only the embedded backend is reachable in process";
    } else if (!server_.Running()) {
        // As over the network: a backend that has stopped answers nothing.
        response.failure = HttpFailure::Unreachable;
        response.error = "the embedded backend has stopped";
    } else {
        hoserush::server::HttpRequest in;
        in.method = HttpMethodName(request.method);
        in.target = request.url.substr(baseUrl_.size());
        // An address that is just the base gives "/", and one that goes straight to its query,
        // such as "?a=1", gives "/?a=1".
        if (in.target.empty() || in.target[0] != '/') in.target.insert(0, "/");
        in.headers = std::move(request.headers);
        in.body = std::move(request.body);
        auto started = std::chrono::steady_clock::now();
        hoserush::server::HttpResponse out = server_.Handle(in);
        response.status = out.status;
        response.headers = std::move(out.headers);
        response.body = std::move(out.body);
        response.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    if (request.prepare) request.prepare(response);
    // Sent in frame 10 with a delay of 2, the answer is due in frame 12.
    queue_.push_back({frameNow_() + uint64_t(delayFrames_), {id, std::move(response)}});
}

std::vector<Transport::Answer> InProcessTransport::Collect() {
    std::vector<Answer> out;
    const uint64_t now = frameNow_();
    while (!queue_.empty() && queue_.front().due <= now) {
        out.push_back(std::move(queue_.front().answer));
        queue_.pop_front();
    }
    return out;
}

std::size_t InProcessTransport::Waiting() const {
    const uint64_t now = frameNow_();
    std::size_t n = 0;
    for (const Queued& q : queue_) {
        // The queue is in due order, so the count can stop at the first answer that Collect would
        // not hand over yet.
        if (q.due > now) break;
        ++n;
    }
    return n;
}

}  // namespace hr
