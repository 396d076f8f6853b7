#pragma once
// Where the maker's wallet web service is and the game's key there: deployment values, held in
// memory. The address comes from the setting "wallet.url", else the backend's own development
// wallet (<backend>/dev/wallet); the key from HOSERUSH_WALLET_API_KEY, or from the program when
// it runs the backend itself. The key is never written to the log or to a file.
#include <string>

#include "platform/engine.hpp"

namespace hr {

class WalletService : public EngineSystem {
public:
    static WalletService& Of(Engine& engine);

    std::string baseUrl() const;
    const std::string& apiKey() const { return apiKey_; }
    void SetApiKey(std::string key) { apiKey_ = std::move(key); }

private:
    explicit WalletService(Engine& engine);
    Engine& engine_;
    std::string apiKey_;
};

}  // namespace hr
