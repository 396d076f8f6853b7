/*
 * Both panels' Update runs through ThemeImages, which fetches four pictures, looks for the
 * ZelnarWalletManager above the panel and paints them in a fixed order. The withdraw panel then
 * uses the settings it gets back to copy the service's values and to style its three texts.
 * Without settings nothing is painted or copied, so the last colours and values stay as they were.
 */
#include "wallet/panel_properties.hpp"

#include <array>

#include "platform/log.hpp"
#include "platform/ui.hpp"
#include "wallet/zelnar_wallet_manager.hpp"

namespace hr {

namespace {
// An empty object, or one without an Image, clears the reference, so Paint then skips it and does
// not colour a picture fetched on an earlier frame.
void Fetch(const Ref<GameObject>& object, Ref<Image>& image) {
    GameObject* o = object.Get();
    image.Reset(o ? o->GetComponent<Image>() : nullptr);
}

void Paint(const Ref<Image>& image, Color color) {
    if (Image* i = image.Get()) i->color = color;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test must come first: with a text shorter than the ending, the unsigned subtraction
    // would wrap round to a huge position.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The themed panels need the settings above them; the scene must always provide them.
ZelnarWalletManager* ManagerOf(Component& panel, bool& warned) {
    ZelnarWalletManager* m = ZelnarWalletManager::Above(*panel.gameObject());
    // The flag is the calling panel's own and is not cleared again, so a missing manager gives one
    // log line per panel, not one per frame.
    if (!m && !warned) {
        LogError(panel.gameObject()->Path(), ": no ZelnarWalletManager above this panel");
        warned = true;
    }
    return m;
}

// What both panels do every frame: fetch the pictures of their background, inner panel, button
// rim and button face, and colour them from the settings above. The settings, or null.
ZelnarWalletManager* ThemeImages(Component& panel, bool& warned,
                                 const std::array<const Ref<GameObject>*, 4>& objects,
                                 const std::array<Ref<Image>*, 4>& images) {
    for (size_t i = 0; i < 4; ++i) Fetch(*objects[i], *images[i]);
    ZelnarWalletManager* m = ManagerOf(panel, warned);
    if (!m) return nullptr;
    // The index ties object, picture and colour together, so callers must list background, inner
    // panel, rim and face in this order; a swapped pair would take each other's colour.
    const Color colours[4] = {m->BGColor, m->OneColor, m->BtnOuterColor, m->BtnCenterColor};
    for (size_t i = 0; i < 4; ++i) Paint(*images[i], colours[i]);
    return m;
}
}  // namespace

void ApplyFont(Text& text, const std::string& font, Color color) {
    // An empty name keeps the text's present face. Otherwise only the ending counts, with its
    // case: "Lato-Bold" sets bold, "Lato-Regular" clears it.
    if (!font.empty()) text.bold = EndsWith(font, "Bold");
    text.color = color;
}

void WithdrawPanelProperties::Update() {
    ZelnarWalletManager* m =
        ThemeImages(*this, _warned, {&BGPanel, &OnePanel, &BtnOuterColor, &BtnCenterColor},
                    {&BG, &One, &OuterBtn, &CenterBtn});
    if (!m) return;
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
    // Looked up once here; the painting does not use it, as ThemeImages searches again on each
    // Update.
    walletManager = ZelnarWalletManager::Above(*gameObject());
}

void InstallPanelProperties::Update() {
    ThemeImages(*this, _warned,
                {&BGInstallPanel, &OneInstallPanel, &BtnInstallOuterColor, &BtnInstallCenterColor},
                {&BG, &One, &OuterBtn, &CenterBtn});
}

void InstallPanelProperties::Serialize(Archive& a) {
    a("BGInstallPanel", BGInstallPanel);
    a("OneInstallPanel", OneInstallPanel);
    a("BtnInstallOuterColor", BtnInstallOuterColor);
    a("BtnInstallCenterColor", BtnInstallCenterColor);
}

}  // namespace hr
