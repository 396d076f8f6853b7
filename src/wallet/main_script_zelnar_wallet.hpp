#pragma once
// The wallet screen's own script: puts the withdraw form up each time the screen opens, closes
// it, and checks a typed amount against the balance of its currency before it is sent.
#include <string_view>

#include "platform/component.hpp"

namespace hr {

class Dropdown;
class InputField;
class Text;
class mithdraw;

class MainScriptZelnarWallet : public Component {
    HR_COMPONENT(MainScriptZelnarWallet)
public:
    static inline bool isSatSelected = false;

    void OnEnable() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void AmountValidate();
    void OnStartReset();
    void DisableAllPanel();
    void DisableErrorMessage();

    Ref<GameObject> withdrawPanel, messagePanel, installPanel;
    Ref<Text> errorMessage;
    Ref<InputField> withdrawlAmountInput;
    Ref<Dropdown> dropDownCurrencyText;  // its caption is the selected option's text
    Ref<mithdraw> withdrawlObject;
    float transactedAmount = 0;
};

}  // namespace hr
