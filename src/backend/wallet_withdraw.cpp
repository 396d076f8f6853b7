/*
 * Moves balances from the backend into the preference store and from there to the menu header.
 * GetBalance stores the answer, then raises currencyupdate; the subscriptions made in OnEnable
 * react by copying the stored values into the header's texts. UpdateBalance credits an amount and,
 * once that succeeds, calls GetBalance for both currencies, so the figures shown come from the
 * backend and not from local addition. The first instance to wake holds Instance and is the one
 * that subscribes.
 */
#include "backend/wallet_withdraw.hpp"

#include <cstdio>

#include "backend/backend_access.hpp"
#include "backend/fetch_balance.hpp"
#include "backend/response_records.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "prefs/sounds.hpp"

namespace hr {

// From ten million up the format turns to an exponent: 12345678 reads 1.234568e+07. Even then the
// text stays well under 32 bytes.
std::string BalanceText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", double(value));
    return text;
}

void WalletWithdraw::Serialize(Archive& a) {
    // The double passes through the archive as a float; copying it back makes a loaded value take
    // effect, and leaves the field rounded to float precision.
    float amount = float(zelnarAmount);
    a("zelnarAmount", amount);
    zelnarAmount = amount;
}

void WalletWithdraw::Awake() {
    if (Instance && Instance.Get() != this) {
        // Calls keep going to the first controller; this object stays as it is.
        engine().Destroy(this);
        return;
    }
    Instance = this;
}

void WalletWithdraw::OnEnable() {
    // A duplicate refused in Awake must not subscribe, or the header would be refreshed twice for
    // each answer.
    if (Instance.Get() != this) return;
    _zelnarShown = currencyupdate.Subscribe([this] { FetchZelnarAmount(); });
    _satsShown = currencyupdate.Subscribe([this] { FetchSatsAmount(); });
}

void WalletWithdraw::OnDisable() {
    _zelnarShown.Reset();
    _satsShown.Reset();
}

void WalletWithdraw::GetBalance(const std::string& symbol) {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    client->ExecuteFunction(*this,
                            {"GetBalance", nlohmann::ordered_json{{"symbol", symbol}}, false},
                            [this, symbol](const FunctionResult& result) {
                                ResponseGetZelnar response;
                                if (!ReadResult(result, response)) return;
                                // Each answer writes only the symbol it was asked for.
                                Preferences& prefs = engine().prefs();
                                // Stored before the event is raised, because the listeners read
                                // the store and are passed no value. An answer that is not a
                                // record returns above, leaving the last balance in place.
                                prefs.SetFloat(symbol, response.data);
                                LogError("ZELNAR HERE ", BalanceText(prefs.GetFloat(keys::ZLR, 0)));
                                LogError("SAT HERE ", BalanceText(prefs.GetFloat(keys::BTC, 0)));
                                engine().Note("balance", symbol + " " + BalanceText(response.data));
                                currencyupdate.Raise();
                            },
                            {});
}

void WalletWithdraw::UpdateBalance(const std::string& symbol, int score, const std::string& type) {
    auto failed = [this, symbol](const BackendError& e) {
        LogError("Error calling cloud script: ", e.Report());
        engine().Note("credit refused", symbol + " " + e.errorMessage);
    };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    nlohmann::ordered_json args{{"amount", score}, {"type", type}, {"symbol", symbol}};
    client->ExecuteFunction(
        *this, {"UpdateBalance", std::move(args), false},
        [this, symbol, score, type](const FunctionResult& result) {
            LogInfo("Zelnar Added", result.Text());
            engine().Note("credit", symbol + " " + std::to_string(score) + " " + type);
            engine().audio().Play(sounds::Reward);
            GetBalance(keys::BTC);
            GetBalance(keys::ZLR);
        },
        failed);
}

void WalletWithdraw::FetchZelnarAmount() {
    if (fetchBalance* header = fetchBalance::instance.Get())
        if (Text* t = header->MenuSentValueTxt.Get())
            t->text = BalanceText(engine().prefs().GetFloat(keys::ZLR, 0));
}

void WalletWithdraw::FetchSatsAmount() {
    if (fetchBalance* header = fetchBalance::instance.Get())
        if (Text* t = header->MenuSatValueTxt.Get())
            t->text = BalanceText(engine().prefs().GetFloat(keys::BTC, 0));
}

}  // namespace hr
