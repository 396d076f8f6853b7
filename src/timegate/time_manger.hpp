#pragma once
// The shared network time source: the last network time as a date text, a time-of-day text and
// a date number. The timed cash-out reads it; the phone's clock is never used in its place.
#include <chrono>
#include <optional>
#include <string>

#include "platform/component.hpp"

namespace hr {

class TimeManger : public Component {
    HR_COMPONENT(TimeManger)
public:
    static inline Ref<TimeManger> sharedInstance;

    std::string _url;
    std::string _timeData;
    std::optional<std::string> _currentTime;
    std::optional<std::string> _currentDate;
    std::chrono::local_seconds serverTime;

    TimeManger();
    void Awake() override;
    void OnEnable() override;
    void Start() override;

    Routine getMyTime();
    Routine getTime();
    int32_t getCurrentDateNow() const;
    std::string getCurrentTimeNow();

    // Starts a fetch; other routines wait for the handle.
    RoutineHandle StartFetch() { return StartRoutine(getMyTime()); }
};

}  // namespace hr
