#pragma once
// What a server function is written in: its checked arguments and the context of one call.
#include <string>

#include "core.hpp"

namespace hoserush::server::fn {

// Checked arguments; only the ones the function declared can be read.
class Args {
public:
    explicit Args(const Json& json) : json_(json) {}
    bool Has(const char* name) const {
        return json_.is_object() && json_.contains(name) && !json_.at(name).is_null();
    }
    std::int64_t Int(const char* name) const {
        return Has(name) ? json_.at(name).get<std::int64_t>() : 0;
    }
    std::string Text(const char* name) const {
        return Has(name) ? json_.at(name).get<std::string>() : std::string();
    }
    bool Bool(const char* name) const { return Has(name) && json_.at(name).get<bool>(); }

private:
    const Json& json_;
};

struct Context {
    Core& core;
    const std::string& player;
    TimePoint now;
    std::int64_t now_ms;
    Json logs = Json::array();
    // A function that changes money, scores or enrolment runs whole inside this one transaction,
    // so that its answer can be kept with its changes under the call's Idempotency-Key.
    Tx* tx = nullptr;
    // What the function's preparation learnt from outside services, for the transaction.
    std::string wallet_account;

    void Log(const std::string& message) {
        logs.push_back(Json{{"level", "info"}, {"message", message}});
    }
    template <class F>
    void Write(F&& fn) {
        if (tx)
            fn(*tx);
        else
            core.store->Write(fn);
    }
    template <class F>
    void Read(F&& fn) {
        if (tx)
            fn(*tx);
        else
            core.store->Read(fn);
    }
};

inline Json Answer(const std::string& type, bool success, Json data) {
    return Json{{"type", type}, {"success", success}, {"data", std::move(data)}};
}

inline std::string Num(std::int64_t v) {
    return std::to_string(v);
}

inline bool KnownCurrency(const std::string& symbol) {
    return symbol == kSats || symbol == kTokens;
}

// How an amount reads to the player: sats for BTC, the symbol otherwise.
inline std::string Amount(std::int64_t amount, const std::string& currency) {
    return Num(amount) + (currency == kSats ? " sats" : " " + currency);
}

}  // namespace hoserush::server::fn
