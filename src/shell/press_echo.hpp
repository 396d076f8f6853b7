#pragma once
// A control's answer to a press whose work happens out of sight (a check of rewards, a link
// opened in the browser): its label reads another text for a moment, then its own again.
#include <string>

#include "platform/component.hpp"

namespace hr {

class Text;

class PressEcho : public Component {
    HR_COMPONENT(PressEcho)
public:
    // Bound to the control's press, beside the work it does.
    void Echo();
    void Update() override;
    void OnDisable() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;

    Ref<Text> _label;
    std::string _text;      // what the label reads after a press
    float _seconds = 2.0f;  // real seconds, so a paused game does not hold it

private:
    void Restore();
    std::string own_;
    double until_ = -1;
};

}  // namespace hr
