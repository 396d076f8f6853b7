/*
 * Fills empty wallet settings from the engine's wallet service, passes the scene's settings
 * through an archive, and finds the manager nearest to an object.
 */
#include "wallet/zelnar_wallet_manager.hpp"

#include "wallet/wallet_service.hpp"

namespace hr {

void ZelnarWalletManager::Awake() {
    WalletService& service = WalletService::Of(engine());
    if (ClientId.empty()) ClientId = service.apiKey();
    // An address already set, such as one from the scene, wins over the service's.
    if (ZelnarUrl.empty()) ZelnarUrl = service.baseUrl();
}

void ZelnarWalletManager::Serialize(Archive& a) {
    a("CryptoWalletPanel", CryptoWalletPanel);
    a("ZelnarUrl", ZelnarUrl);
    a("AppName", AppName);
    a("BGColor", BGColor);
    a("OneColor", OneColor);
    a("BtnOuterColor", BtnOuterColor);
    a("BtnCenterColor", BtnCenterColor);
    a("PanelFont", PanelFont);
    a("ButtonFont", ButtonFont);
    a("PanelTitleTextColor", PanelTitleTextColor);
    a("PanelBodyTextColor", PanelBodyTextColor);
    a("ButtonTextColor", ButtonTextColor);
}

ZelnarWalletManager* ZelnarWalletManager::Above(const GameObject& object) {
    // Starts at the object itself, so its own manager hides one on a parent.
    for (const GameObject* o = &object; o; o = o->parent())
        if (auto* m = o->GetComponent<ZelnarWalletManager>()) return m;
    return nullptr;
}

}  // namespace hr
