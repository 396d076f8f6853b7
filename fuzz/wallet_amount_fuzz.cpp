// The amount checks: any typed text, against both currencies' limits. Nothing may crash; an
// amount that passes is a finite number within its limit, and an invalid text never passes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wallet/amount_check.hpp"
#include "wallet/wallet_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool tokens = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const double tokenLimit = 50;
    const int satsBalance = 100;
    hr::AmountCheck check = hr::ValidateWithdrawAmount(text, tokens, tokenLimit, satsBalance);
    if (check.ok()) {
        if (!std::isfinite(check.amount) || check.amount <= 0) __builtin_trap();
        if (double(check.amount) > (tokens ? tokenLimit : double(satsBalance))) __builtin_trap();
        if (text.empty() || text.front() == '0' || text.find('-') != std::string_view::npos)
            __builtin_trap();
    }
    // The diagnostic's readings and the hand-off's address take any text too.
    hr::ParseWholeInt(text);
    if (auto f = hr::ParseFloatText(text)) hr::FloatText(*f);
    // The typed text cannot add a key of its own to the wallet app's address.
    std::string link = hr::WalletAppDeepLink(text, "SAT");
    std::string amount = hr::PercentEncode(text);
    if (amount.find_first_of("&=#? ") != std::string::npos) __builtin_trap();
    if (link.find("amount=" + amount + "&symbol=SAT&clientId=led") == std::string::npos)
        __builtin_trap();
    return 0;
}
