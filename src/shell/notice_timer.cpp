/*
 * OnEnable zeroes the count and remembers the text; Update restarts the count on a text change and
 * otherwise adds unscaled frame time.
 */
#include "shell/notice_timer.hpp"

#include "platform/engine.hpp"
#include "platform/ui.hpp"

namespace hr {

void NoticeTimer::Serialize(Archive& a) {
    a("_seconds", _seconds);
    a("_message", _message);
}

void NoticeTimer::OnEnable() {
    _shownFor = 0;
    _shownText = _message ? _message->text : std::string();
}

void NoticeTimer::Update() {
    if (_message && _message->text != _shownText) {
        _shownText = _message->text;
        _shownFor = 0;
        return;
    }
    _shownFor += engine().time().unscaledDeltaTime;
    // The tolerance absorbs rounding in the summed frame times.
    if (_shownFor + 1e-9 >= _seconds) gameObject()->SetActive(false);
}

}  // namespace hr
