/*
 * Answers where the wallet's web service is and which key or id the game shows it. Of makes the
 * engine's one instance on first use; the settings are read again at each question.
 */
#include "wallet/wallet_service.hpp"

#include <cstdlib>
#include <memory>

#include "backend/backend_client.hpp"
#include "platform/app_settings.hpp"

namespace hr {

WalletService::WalletService(Engine& engine) : engine_(engine) {
    // An empty variable counts as unset, so apiKey falls back to the setting.
    if (const char* key = std::getenv("HOSERUSH_WALLET_API_KEY"); key && *key) apiKey_ = key;
}

WalletService& WalletService::Of(Engine& engine) {
    if (auto* s = engine.system<WalletService>()) return *s;
    // The constructor is private, out of std::make_unique's reach.
    return engine.AddSystem(std::unique_ptr<WalletService>(new WalletService(engine)));
}

std::string WalletService::apiKey() const {
    if (!apiKey_.empty()) return apiKey_;
    return AppSettings::Of(engine_).GetString("wallet.appId");
}

std::string WalletService::baseUrl() const {
    std::string set = AppSettings::Of(engine_).GetString("wallet.url");
    if (!set.empty()) return set;
    BackendClient* backend = BackendClient::Of(engine_);
    return backend ? backend->baseUrl() + "/dev/wallet" : std::string();
}

}  // namespace hr
