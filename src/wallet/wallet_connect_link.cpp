/*
 * Picks the wallet's return out of the addresses the game is opened with, at start and while
 * enabled, and passes its result to the target object. Both paths meet in Handle, which parses the
 * JSON only to choose the success or failure entry point and then hands on the JSON text itself,
 * so the receiving component parses it again.
 */
#include "wallet/wallet_connect_link.hpp"

#include "platform/deep_links.hpp"
#include "platform/log.hpp"
#include "wallet/connect_result.hpp"
#include "wallet/wallet_links.hpp"
#include "wallet/zelnar_wallet_manager.hpp"

namespace hr {

void WalletConnectLink::Start() {
    const std::string& launch = DeepLinks::Of(engine()).absoluteURL();
    if (launch.empty() || launch == _launchHandled) return;
    Handle(launch);
}

void WalletConnectLink::OnEnable() {
    _links = DeepLinks::Of(engine()).deepLinkActivated.Subscribe(
        [this](const std::string& url) { Handle(url); });
}

void WalletConnectLink::OnDisable() {
    _links.Reset();
}

void WalletConnectLink::Serialize(Archive& a) {
    a("target", target);
}

bool WalletConnectLink::Handle(const std::string& url) {
    ZelnarWalletManager* settings = ZelnarWalletManager::Above(*gameObject());
    if (!settings) return false;
    std::optional<std::string> json =
        ConnectResultOf(url, settings->AppName, DeepLinks::Of(engine()).pageAddress());
    if (!json) return false;
    // A return counts once: the same address read again as the launch address after a reload
    // of the game scene is not a new connect.
    _launchHandled = url;
    BaseResponse<ConnectionSuccessfulResponse> result;
    if (!ParseConnectResult(*json, result)) {
        LogWarning("wallet connect: the return carries no JSON result");
        // Still true: the answer says the address was the wallet's, not that the connect worked.
        return true;
    }
    const char* entry = result.success ? "ConnectionSuccessful" : "ConnectionFailed";
    GameObject* to = target.Get();
    bool taken = false;
    if (to)
        for (const auto& c : to->components())
            if (c->CallMethodWith(entry, *json)) {
                // The first component that accepts the name ends the search, so a second one on
                // the target with the same entry point hears nothing.
                taken = true;
                break;
            }
    if (!taken) LogError("wallet connect: nothing on the wallet screen takes ", entry);
    return true;
}

}  // namespace hr
