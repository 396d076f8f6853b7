#pragma once
// The balance controller: fetches the "BTC" (sats) and "ZLR" (token) balances from the backend,
// keeps the last of each in the preference store under its symbol, credits rewards, and tells
// whoever listens that a balance came in.
#include <string>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class WalletWithdraw : public Component {
    HR_COMPONENT(WalletWithdraw)
public:
    using OnUpdateCurrency = Event<>;
    static inline Ref<WalletWithdraw> Instance;
    // Raised after every fetched balance.
    static inline OnUpdateCurrency currencyupdate;

    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void Serialize(Archive& a) override;

    void GetBalance(const std::string& symbol);
    void UpdateBalance(const std::string& symbol, int score, const std::string& type);
    void FetchZelnarAmount();
    void FetchSatsAmount();

    // The token balance the wallet web withdrawal compares against; nothing here assigns it.
    double zelnarAmount = 0;

private:
    Subscription _zelnarShown, _satsShown;
};

// A balance as the header shows it: up to seven significant digits, no trailing zeros
// (150 reads 150, 12.5 reads 12.5).
std::string BalanceText(float value);

}  // namespace hr
