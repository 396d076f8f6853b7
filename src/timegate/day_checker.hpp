#pragma once
// The once-a-day cash-out countdown. Its end is 24 hours ahead on the phone's clock corrected by
// network time (the offset measured at start and at each wait's start), stored so a restart
// keeps it. It only informs the player; the backend keeps its own daily limit.
#include <chrono>
#include <string_view>

#include "platform/component.hpp"
#include "platform/ui.hpp"

namespace hr {

class DayChecker : public Component {
    HR_COMPONENT(DayChecker)
public:
    float dayDurationInSeconds = 86400;
    Ref<Text> remainingTimeText;
    std::chrono::local_seconds targetDate;
    std::chrono::seconds timeOffset{0};
    bool StartNow = false;

    DayChecker();
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;
    void Start() override;
    void Update() override;

    void SetTime();
    void CheckDay();
    std::chrono::local_seconds GetSynchronizedTime() const;

private:
    // The start routine (which also shows the idle text) and CheckAgain share it.
    Routine Synchronise(bool showIdleText);
    void SaveTargetDate();
    void DayOver();
    void DisplayRemainingTime(std::chrono::seconds remaining);
    void SetText(const std::string& text);
};

}  // namespace hr
