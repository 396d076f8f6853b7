#pragma once
// The wallet settings of the wallet screen: the web service's address, the game's key and name
// there, and the colours and fonts the panels under it wear. The key is not scene data: it is
// filled in from the deployment's settings and never written out with the scene.
#include <string>

#include "platform/component.hpp"

namespace hr {

class ZelnarWalletManager : public Component {
    HR_COMPONENT(ZelnarWalletManager)
public:
    void Awake() override;
    void Serialize(Archive& a) override;

    // The manager on this object or the nearest one above it, or null.
    static ZelnarWalletManager* Above(const GameObject& object);

    Ref<GameObject> CryptoWalletPanel;
    std::string ZelnarUrl;  // a host ("wallet.example"), or a whole address with its scheme
    std::string ClientId;
    std::string AppName;
    Color BGColor{1, 1, 1, 1}, OneColor{1, 1, 1, 1}, BtnOuterColor{1, 1, 1, 1},
        BtnCenterColor{1, 1, 1, 1};
    std::string PanelFont, ButtonFont;  // font names; a name ending in "Bold" is the bold face
    Color PanelTitleTextColor{1, 1, 1, 1}, PanelBodyTextColor{1, 1, 1, 1},
        ButtonTextColor{1, 1, 1, 1};
};

}  // namespace hr
