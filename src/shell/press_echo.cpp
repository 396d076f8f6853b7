#include "shell/press_echo.hpp"

#include "platform/platform.hpp"

namespace hr {

void PressEcho::Serialize(Archive& a) {
    a("_label", _label);
    a("_text", _text);
    a("_seconds", _seconds);
}

bool PressEcho::CallMethod(std::string_view m) {
    if (m != "Echo") return false;
    Echo();
    return true;
}

void PressEcho::Echo() {
    Text* label = _label.Get();
    if (!label) return;
    if (until_ < 0) own_ = label->text;  // a second press keeps the label's own text
    label->text = _text;
    until_ = engine().time().realTime + _seconds;
}

void PressEcho::Update() {
    if (until_ >= 0 && engine().time().realTime >= until_) Restore();
}

// A panel closed mid-answer opens again with the control's own label.
void PressEcho::OnDisable() {
    if (until_ >= 0) Restore();
}

void PressEcho::Restore() {
    if (Text* label = _label.Get()) label->text = own_;
    until_ = -1;
}

}  // namespace hr
