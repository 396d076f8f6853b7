#pragma once
// Opens the privacy-policy page (the setting "privacyPolicyUrl") from a control in the scene.
#include <string>

#include "platform/component.hpp"

namespace hr {

class PPShower : public Component {
    HR_COMPONENT(PPShower)
public:
    void ShowPolicy();
    bool CallMethod(std::string_view method) override;
    // Only a plain https address is handed to the system's opener.
    static bool IsPolicyAddress(const std::string& url);
};

}  // namespace hr
