/*
 * A message goes from Toast to ToastUIController, which picks the element for the popup type,
 * activates it and has it write the text. An unset reference along the way ends the path without
 * an error.
 */
#include "shell/toast.hpp"

#include "platform/log.hpp"
#include "platform/ui.hpp"

namespace hr {

void ToastUI::Serialize(Archive& a) {
    a("_infoMessage", _infoMessage);
}

void ToastUI::infoMessage(const std::string& value) {
    if (Text* t = _infoMessage.Get()) t->text = value;
}

void ToastUIController::Serialize(Archive& a) {
    a("toastUI", toastUI);
    a("PopUpUI", PopUpUI);
}

void ToastUIController::ShowPopup(const std::string& infoMessage, int popupType) {
    LogInfo(infoMessage, ": ", popupType);
    // A type other than 0 or 1 selects no element, so the message is only logged.
    ToastUI* target = popupType == 0 ? toastUI.Get() : popupType == 1 ? PopUpUI.Get() : nullptr;
    if (!target) return;
    target->gameObject()->SetActive(true);
    target->infoMessage(infoMessage);
}

void Toast::Awake() {
    Instance = this;
}

void Toast::Serialize(Archive& a) {
    a("ToastUIController", ToastUIController);
}

void Toast::ShowAndroidToastMessage(const std::string& message, int popupType) {
    if (auto* c = ToastUIController.Get()) c->ShowPopup(message, popupType);
}

}  // namespace hr
