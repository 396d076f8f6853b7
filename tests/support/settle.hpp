#pragma once
// Frames of a game on a real backend until no request has been in flight for a few frames
// running. Over loopback the answers come from other threads, so a frame that waits for one
// gives them a moment. The wall-clock bound only turns a hang into a failure; it measures nothing.
#include <chrono>
#include <thread>

#include "platform/engine.hpp"
#include "platform/http.hpp"

namespace hrtest {

inline bool SettleHttp(hr::Engine& engine, const hr::HttpClient& http,
                       std::chrono::microseconds pause = std::chrono::microseconds(200)) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int quiet = 0; quiet < 5;) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        engine.Step(1.0 / 60);
        quiet = http.inFlight() == 0 ? quiet + 1 : 0;
        if (http.inFlight() > 0) std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace hrtest
