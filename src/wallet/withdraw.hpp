#pragma once
// The wallet app road: the withdraw press hands the typed amount and the chosen currency to the
// maker's wallet app through an intent with its deep link, or shows the install panel when the
// phone does not have the app. Nothing is checked or deducted here: the wallet app does that.
#include <string>
#include <string_view>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class Dropdown;
class InputField;

class Withdraw : public Component {
    HR_COMPONENT(Withdraw)
public:
    void OnEnable() override;
    void OnDisable() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void WithdrawBTN();
    static bool IsAppInstalledAndroid(const std::string& packageName);
    static void OpenURL(const std::string& action, const std::string& uri);
    // Diagnostic only: says in the log what the typed sats amount reads as.
    void InputFieldValueChanged(const InputField& inputField);
    void DropdownValueChanged(const Dropdown& dropdown);

    Ref<GameObject> InstallPanel;
    Ref<GameObject> WithdrawPanel;

private:
    Subscription _dropdownChanged;
};

}  // namespace hr
