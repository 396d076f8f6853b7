#pragma once
// The withdraw form's widgets, which both wallet roads read: the currency dropdown and the typed
// amount.
#include <string>

#include "platform/component.hpp"

namespace hr {

class Button;
class Dropdown;
class InputField;

class WithdrawPanelUI : public Component {
    HR_COMPONENT(WithdrawPanelUI)
public:
    static inline Ref<WithdrawPanelUI> instance;
    void Awake() override { instance = this; }
    void Serialize(Archive& a) override;

    // The option text at the dropdown's selected index (empty without one).
    std::string SelectedCurrency() const;
    // The amount exactly as typed.
    std::string AmountText() const;

    Ref<GameObject> LogoImage;
    Ref<Button> WithdrawBtn;
    Ref<Dropdown> dropdown;
    Ref<InputField> inputField;
};

// The option text at a dropdown's selected index, or empty.
std::string SelectedOption(const Dropdown* dropdown);

}  // namespace hr
