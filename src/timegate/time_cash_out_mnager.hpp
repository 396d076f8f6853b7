#pragma once
// The timed wait after the day's withdraw allowance is used up. Its start is a network time of
// day, kept in the preferences so a restart keeps it; a new network day lifts it. Between checks
// a local countdown moves the label, and when it runs out network time decides, so a fast phone
// clock or a sped-up game does not shorten the wait.
#include <chrono>
#include <optional>
#include <string>

#include "platform/component.hpp"
#include "platform/ui.hpp"

namespace hr {

class TimeCashOutMnager : public Component {
    HR_COMPONENT(TimeCashOutMnager)
public:
    static inline Ref<TimeCashOutMnager> instance;

    Ref<Text> timeLabel;
    Ref<Button> timerButton;
    Ref<Image> _progress;
    int hours = 0, minutes = 0, seconds = 0;
    bool _timerComplete = false;
    bool _timerIsReady = false;
    std::chrono::seconds _startTime{0};
    std::chrono::seconds _endTime{0};
    std::chrono::seconds _remainingTime{0};
    double timer = 0;
    float _value = 1;
    std::string Timeformat;
    std::string DataName;
    std::string DataName_2;

    void Serialize(Archive& a) override;
    void Start() override;
    void Update() override;

    void rewardClicked();
    std::string GetRemainingTime(double x);

private:
    void enableButton();
    void disableButton();
    Routine CheckTime();
    void updateTime();
    void _configTimerSettings();
    void setProgressWhereWeLeftOff();
    void validateTime();
    void SetLabel(const std::string& text);
    // hours:minutes:seconds as a span; none outside 0-23, 0-59, 0-59.
    std::optional<std::chrono::seconds> Period() const;
};

}  // namespace hr
