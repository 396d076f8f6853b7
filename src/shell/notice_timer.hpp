#pragma once
// Closes its object a few seconds of real time after it was shown, so a notice also goes away
// while the game is paused. A new message in `_message` while it is up starts the time again:
// the second notice gets its full few seconds.
#include <string>

#include "platform/component.hpp"

namespace hr {

class Text;

class NoticeTimer : public Component {
    HR_COMPONENT(NoticeTimer)
public:
    void OnEnable() override;
    void Update() override;
    void Serialize(Archive& a) override;

    float _seconds = 3;
    Ref<Text> _message;

private:
    double _shownFor = 0;
    std::string _shownText;
};

}  // namespace hr
