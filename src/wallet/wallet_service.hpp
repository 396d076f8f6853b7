#pragma once
// Where the maker's wallet web service is and what the game names itself by at its login page:
// deployment values, held in memory. The address comes from the setting "wallet.url", else the
// backend's own development wallet (<backend>/dev/wallet); the name is the key from
// HOSERUSH_WALLET_API_KEY, or from the program when it runs the backend itself, else the game's
// public id from the setting "wallet.appId" (what the browser build, which holds no key, sends).
// The key is never written to the log or to a file.
#include <string>

#include "platform/engine.hpp"

namespace hr {

class WalletService : public EngineSystem {
public:
    static WalletService& Of(Engine& engine);

    std::string baseUrl() const;
    // The key when the game was given one, else the public id.
    std::string apiKey() const;
    void SetApiKey(std::string key) { apiKey_ = std::move(key); }

private:
    explicit WalletService(Engine& engine);
    Engine& engine_;
    std::string apiKey_;
};

}  // namespace hr
