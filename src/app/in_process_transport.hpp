#pragma once
// Requests to the embedded backend without sockets: each one is routed through
// Server::Handle when it is sent, and its answer is handed over a fixed number of frames later.
// Answers depend on frames only, never on how long the server took, so a headless run with the
// same seed and input gives the same event log, backend answers included. Addresses outside the
// backend fail as unreachable: a run that must repeat cannot reach the world.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/http.hpp"

namespace hoserush::server {
class Server;
}

namespace hr {

class InProcessTransport : public Transport {
public:
    // `frameNow` gives the current frame; `baseUrl` is the backend's own address (requests to
    // it are routed in-process); answers come `delayFrames` frames after the frame they were
    // sent in.
    InProcessTransport(hoserush::server::Server& server, std::string baseUrl,
                       std::function<uint64_t()> frameNow, int delayFrames);

    void Start(uint64_t id, HttpRequest request) override;
    std::vector<Answer> Collect() override;
    std::size_t Waiting() const override;

private:
    struct Queued {
        uint64_t due;
        Answer answer;
    };
    hoserush::server::Server& server_;
    std::string baseUrl_;
    std::function<uint64_t()> frameNow_;
    int delayFrames_;
    std::deque<Queued> queue_;  // in due order: every answer waits the same number of frames
};

}  // namespace hr
