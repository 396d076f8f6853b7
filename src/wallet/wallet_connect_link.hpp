#pragma once
// The wallet service's way back into the game: its return address app://<AppName>/connect
// arrives as a deep link, and its JSON result goes to the connect's entry points by name
// (ConnectionSuccessful or ConnectionFailed) on the target object. It sits on the wallet screen's
// root, which stays active while the screen itself is closed, so a return is never missed. A game
// started by the return (its launch address) connects at start, once a run: a reload of the
// game scene ends the connection with the screen, as it ends any other.
#include "platform/component.hpp"
#include <string>

#include "platform/event.hpp"

namespace hr {

class WalletConnectLink : public Component {
    HR_COMPONENT(WalletConnectLink)
public:
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void Serialize(Archive& a) override;

    // Handles `url` when it is the connect's return; false for any other address.
    bool Handle(const std::string& url);

    Ref<GameObject> target;  // the object whose component takes the entry points

private:
    Subscription _links;
    static inline std::string _launchHandled;
};

}  // namespace hr
