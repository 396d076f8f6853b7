#include "wallet/panel_properties.hpp"

#include "platform/log.hpp"
#include "platform/ui.hpp"
#include "wallet/zelnar_wallet_manager.hpp"

namespace hr {

namespace {
void Fetch(const Ref<GameObject>& object, Ref<Image>& image) {
    GameObject* o = object.Get();
    image.Reset(o ? o->GetComponent<Image>() : nullptr);
}

void Paint(const Ref<Image>& image, Color color) {
    if (Image* i = image.Get()) i->color = color;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The themed panels need the settings above them; the scene must always provide them.
ZelnarWalletManager* ManagerOf(Component& panel, bool& warned) {
    ZelnarWalletManager* m = ZelnarWalletManager::Above(*panel.gameObject());
    if (!m && !warned) {
        LogError(panel.gameObject()->Path(), ": no ZelnarWalletManager above this panel");
        warned = true;
    }
    return m;
}
}  // namespace

void ApplyFont(Text& text, const std::string& font, Color color) {
    if (!font.empty()) text.bold = EndsWith(font, "Bold");
    text.color = color;
}

void WithdrawPanelProperties::Update() {
    Fetch(BGPanel, BG);
    Fetch(OnePanel, One);
    Fetch(BtnOuterColor, OuterBtn);
    Fetch(BtnCenterColor, CenterBtn);
    ZelnarWalletManager* m = ManagerOf(*this, _warned);
    if (!m) return;
    Paint(BG, m->BGColor);
    Paint(One, m->OneColor);
    Paint(OuterBtn, m->BtnOuterColor);
    Paint(CenterBtn, m->BtnCenterColor);
    zelnarUrl = m->ZelnarUrl;
    clientId = m->ClientId;
    appName = m->AppName;
    if (Text* t = PanelTitle.Get()) ApplyFont(*t, m->PanelFont, m->PanelTitleTextColor);
    if (Text* t = BodyText.Get()) ApplyFont(*t, m->PanelFont, m->PanelBodyTextColor);
    if (Text* t = ButtonText.Get()) ApplyFont(*t, m->ButtonFont, m->ButtonTextColor);
}

void WithdrawPanelProperties::Serialize(Archive& a) {
    a("BGPanel", BGPanel);
    a("OnePanel", OnePanel);
    a("BtnOuterColor", BtnOuterColor);
    a("BtnCenterColor", BtnCenterColor);
    a("PanelTitle", PanelTitle);
    a("BodyText", BodyText);
    a("ButtonText", ButtonText);
}

void InstallPanelProperties::Awake() {
    walletManager = ZelnarWalletManager::Above(*gameObject());
}

void InstallPanelProperties::Update() {
    Fetch(BGInstallPanel, BG);
    Fetch(OneInstallPanel, One);
    Fetch(BtnInstallOuterColor, OuterBtn);
    Fetch(BtnInstallCenterColor, CenterBtn);
    ZelnarWalletManager* m = ManagerOf(*this, _warned);
    if (!m) return;
    Paint(BG, m->BGColor);
    Paint(One, m->OneColor);
    Paint(OuterBtn, m->BtnOuterColor);
    Paint(CenterBtn, m->BtnCenterColor);
}

void InstallPanelProperties::Serialize(Archive& a) {
    a("BGInstallPanel", BGInstallPanel);
    a("OneInstallPanel", OneInstallPanel);
    a("BtnInstallOuterColor", BtnInstallOuterColor);
    a("BtnInstallCenterColor", BtnInstallCenterColor);
}

}  // namespace hr
