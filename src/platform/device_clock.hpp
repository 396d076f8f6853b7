#pragma once
// The phone's own clock: wall time and its time zone. The player can move it, so the daily
// gates only trust it corrected by network time; tests move it the same way.
#include <chrono>
#include <optional>

#include "platform/engine.hpp"

namespace hr {

class DeviceClock : public EngineSystem {
public:
    // The engine's clock, installed on first use with the system's zone offset.
    static DeviceClock& Of(Engine& engine);

    // Local wall time: the system's time plus the shift the player (or a test) set.
    std::chrono::local_seconds LocalNow() const;
    // The same moment in UTC, as the phone reads it (shift included).
    std::chrono::sys_seconds UtcNow() const;
    std::chrono::seconds utcOffset() const { return utcOffset_; }
    void SetUtcOffset(std::chrono::seconds offset) { utcOffset_ = offset; }
    // Moves the clock away from the system's time, as a player setting the date does.
    void SetShift(std::chrono::seconds shift) { shift_ = shift; }
    // Holds the clock at one UTC moment (the shift still applies), for pictures and tests that
    // must not see the wall clock tick; nullopt lets it run again.
    void Pin(std::optional<std::chrono::sys_seconds> at) { pinned_ = at; }

private:
    std::chrono::seconds utcOffset_{0};
    std::chrono::seconds shift_{0};
    std::optional<std::chrono::sys_seconds> pinned_;
};

}  // namespace hr
