#pragma once
// A link that no browser opened (none set up on this desktop) is not lost in the log: its
// address goes to the clipboard, and the toast strip says so, so the player can paste it into a
// browser of their own.
#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class LinkNotice : public Component {
    HR_COMPONENT(LinkNotice)
public:
    static constexpr const char* kNotOpened =
        "No browser opened the link. Its address is on the clipboard.";
    void OnEnable() override;
    void OnDisable() override;

private:
    void NotOpened(const std::string& url);
    Subscription notOpened_;
};

}  // namespace hr
