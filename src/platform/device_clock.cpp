/*
 * UTC is the pinned moment or the system clock, plus the shift; local time adds the zone offset to
 * that.
 */
#include "platform/device_clock.hpp"

#include <ctime>

namespace hr {

namespace {
std::chrono::seconds SystemZoneOffset() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::seconds(local.tm_gmtoff);
}
}  // namespace

DeviceClock& DeviceClock::Of(Engine& engine) {
    if (DeviceClock* clock = engine.system<DeviceClock>()) return *clock;
    auto clock = std::make_unique<DeviceClock>();
    // The zone is read once, at installation; a later zone or daylight-saving change needs
    // SetUtcOffset.
    clock->SetUtcOffset(SystemZoneOffset());
    return engine.AddSystem(std::move(clock));
}

std::chrono::sys_seconds DeviceClock::UtcNow() const {
    if (pinned_) return *pinned_ + shift_;
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + shift_;
}

std::chrono::local_seconds DeviceClock::LocalNow() const {
    // An offset of 7200 turns 23:00 UTC into 01:00 the next day.
    return std::chrono::local_seconds(UtcNow().time_since_epoch() + utcOffset_);
}

}  // namespace hr
