#pragma once
// The animation controller of a character: named states (scene data), play by name, playback
// speed and bool parameters. Its normalised time advances with scaled game time x speed; the
// renderer reads it for poses.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.hpp"

namespace hr {

class Animator : public Component {
    HR_COMPONENT(Animator)
public:
    std::vector<std::string> states;  // the first is the entry state
    std::vector<float> lengths;       // seconds per state, in the order of `states`; 1 if missing
    float speed = 1;                  // stays until changed

    // Switches to a state; the state already playing keeps running. Unknown names are refused
    // with a warning and the current state stays.
    bool Play(std::string_view state);
    const std::string& currentState() const { return current_; }
    bool HasState(std::string_view state) const;
    // Loops count up: 2.5 is half way through the third loop.
    float normalizedTime() const { return normalizedTime_; }

    void SetBool(const std::string& name, bool value) { bools_[name] = value; }
    bool GetBool(const std::string& name) const;

    void Serialize(Archive& a) override;
    void Awake() override;
    void Update() override;

private:
    float CurrentLength() const;
    std::string current_;
    float normalizedTime_ = 0;
    std::map<std::string, bool, std::less<>> bools_;
};

}  // namespace hr
