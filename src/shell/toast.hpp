#pragma once
// In-game notices: a short toast strip (popup type 0) or a popup box (type 1), drawn by the
// game's own interface. Showing a notice only makes its element visible and sets its text; the
// elements close themselves (NoticeTimer) or by their own control, as the scene sets them up.
#include <string>

#include "platform/component.hpp"

namespace hr {

class Text;

class ToastUI : public Component {
    HR_COMPONENT(ToastUI)
public:
    // Sets the notice's text.
    void infoMessage(const std::string& value);
    void Serialize(Archive& a) override;
    Ref<Text> _infoMessage;
};

class ToastUIController : public Component {
    HR_COMPONENT(ToastUIController)
public:
    void ShowPopup(const std::string& infoMessage, int popupType);
    void Serialize(Archive& a) override;
    Ref<ToastUI> toastUI;  // type 0
    Ref<ToastUI> PopUpUI;  // type 1
};

// The scene's notice service.
class Toast : public Component {
    HR_COMPONENT(Toast)
public:
    static inline Ref<Toast> Instance;
    void Awake() override;
    void ShowAndroidToastMessage(const std::string& message, int popupType);
    void Serialize(Archive& a) override;
    Ref<class ToastUIController> ToastUIController;
};

}  // namespace hr
