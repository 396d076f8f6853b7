#pragma once
// The ZEBEDEE account login, begun: whether this run has linked an account (`LoggedIn`) and the
// entry point that starts a login. The browser login and its return to the game are still to be
// built; until then `StartLogin` says so in the log and opens nothing. The controller lives for
// the whole run; a second copy made by a reload of the game scene removes itself.
#include <string_view>

#include "platform/component.hpp"

namespace hr {

class ZBDLoginController : public Component {
    HR_COMPONENT(ZBDLoginController)
public:
    static inline Ref<ZBDLoginController> instance;

    void Awake() override;
    bool CallMethod(std::string_view method) override;

    void StartLogin();
    void LoginViaBrowser() { StartLogin(); }

    // Set once the linked account's data has come in; never stored, so every run links again.
    bool LoggedIn = false;
};

}  // namespace hr
