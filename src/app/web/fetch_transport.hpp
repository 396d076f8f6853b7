#pragma once
// Requests from the page through the browser's fetch(). The page runs on one thread: Start hands
// the request to the browser and returns; the browser's callback, between frames, runs the
// request's `prepare` and queues the answer, and HttpClient hands it to its handler in the next
// frame's completion step, never from inside that callback. The whole of a request, connection
// included, must end within the settings' total timeout (fetch cannot tell when a connection is
// made); an answer over the largest size is cut off as TooLarge while it streams in. Failures
// carry this file's own reason lines, never the browser's, which may name the address. Redirects
// are not followed. The JavaScript half is fetch_transport.js (linked through hr_web_services).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace hr {
class Engine;
}

namespace hr::web {

class FetchTransport : public Transport {
public:
    explicit FetchTransport(HttpSettings settings = {});
    // Requests still running are aborted: their answers are never collected.
    ~FetchTransport() override;
    FetchTransport(const FetchTransport&) = delete;
    FetchTransport& operator=(const FetchTransport&) = delete;

    void Start(uint64_t id, HttpRequest request) override;
    std::vector<Answer> Collect() override;
    std::size_t Waiting() const override { return arrived_.size(); }

private:
    HttpSettings settings_;
    std::vector<Answer> arrived_;    // filled by the browser's callback, in the order answers came
    std::vector<uint32_t> running_;  // the browser's requests this transport still waits for
};

// The page's own origin ("https://host:port"), where its backend is.
std::string PageOrigin();

// The page's network, called once at its start: the engine's web client on fetch and the
// backend client at the page's origin.
void InstallNetwork(Engine& engine, HttpSettings settings = {});

}  // namespace hr::web
