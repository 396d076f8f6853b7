#pragma once
#include <string>

#include "platform/component.hpp"

namespace hr {

class ProgressBar;
class Text;

// The fire budget left, in whole per cent, written on the bar. It reads the bar's fill, so the
// number and the bar always agree, also while the bar waits for its next damage step.
class FireBudgetText : public Component {
    HR_COMPONENT(FireBudgetText)
public:
    void Update() override;
    void Serialize(Archive& a) override;

    Ref<ProgressBar> _bar;
    Ref<Text> _text;
    std::string _prefix = "FIRE BUDGET ";
};

}  // namespace hr
