#pragma once
// The withdraw and install panels take their colours and fonts from the wallet settings above
// them every frame, so a change of the settings shows on the next frame. The withdraw panel also
// publishes the web service's settings for the connect.
#include <string>

#include "platform/component.hpp"

namespace hr {

class Image;
class Text;
class ZelnarWalletManager;

class WithdrawPanelProperties : public Component {
    HR_COMPONENT(WithdrawPanelProperties)
public:
    static inline Ref<WithdrawPanelProperties> instance;
    void Awake() override { instance = this; }
    void Update() override;
    void Serialize(Archive& a) override;

    Ref<GameObject> BGPanel, OnePanel, BtnOuterColor, BtnCenterColor;
    Ref<Image> BG, One, OuterBtn, CenterBtn;
    Ref<Text> PanelTitle, BodyText, ButtonText;
    std::string zelnarUrl, clientId, appName;
    Ref<ZelnarWalletManager> walletManager;  // declared, never assigned or read

private:
    bool _warned = false;
};

class InstallPanelProperties : public Component {
    HR_COMPONENT(InstallPanelProperties)
public:
    void Awake() override;
    void Update() override;
    void Serialize(Archive& a) override;

    Ref<ZelnarWalletManager> walletManager;
    Ref<GameObject> BGInstallPanel, OneInstallPanel, BtnInstallOuterColor, BtnInstallCenterColor;
    Ref<Image> BG, One, OuterBtn, CenterBtn;

private:
    bool _warned = false;
};

// Sets a text's face from a font name (see ZelnarWalletManager) and its colour.
void ApplyFont(Text& text, const std::string& font, Color color);

}  // namespace hr
