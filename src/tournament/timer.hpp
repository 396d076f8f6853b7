#pragma once
// The tournament run's clock: counts the run down in game time while the run is on, shows
// "Timer: mm:ss" (red in the last ten seconds), and tells the tournament screen every frame once
// the time is up, until the score is uploaded.
#include <string>

#include "platform/component.hpp"

namespace hr {

class Text;

class Timer : public Component {
    HR_COMPONENT(Timer)
public:
    static inline Ref<Timer> instance;

    float timeRemaining = 60;
    Ref<Text> timerText;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Serialize(Archive& a) override;
    void DisplayTime(float timeToDisplay);
    bool WinConditionMet() const { return timeRemaining <= 0; }

    // "Timer: 02:05" for 125.7 seconds; a negative time shows as 00:00.
    static std::string TextOf(float timeToDisplay);
};

}  // namespace hr
