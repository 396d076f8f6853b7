/*
 * Gives both wallet roads the form's values as plain text. A missing widget reads as an empty
 * string, so callers need no null checks of their own.
 */
#include "wallet/withdraw_panel_ui.hpp"

#include "platform/ui.hpp"

namespace hr {

std::string SelectedOption(const Dropdown* dropdown) {
    // Guards the index before it is used: with three options 0 to 2 are valid, while -1 or 3 gives
    // an empty text.
    if (!dropdown || dropdown->value < 0 || dropdown->value >= int(dropdown->options.size()))
        return {};
    return dropdown->options[size_t(dropdown->value)];
}

void WithdrawPanelUI::Serialize(Archive& a) {
    a("LogoImage", LogoImage);
    a("WithdrawBtn", WithdrawBtn);
    a("dropdown", dropdown);
    a("inputField", inputField);
}

std::string WithdrawPanelUI::SelectedCurrency() const {
    return SelectedOption(dropdown.Get());
}

std::string WithdrawPanelUI::AmountText() const {
    const InputField* field = inputField.Get();
    return field ? field->text : std::string();
}

}  // namespace hr
