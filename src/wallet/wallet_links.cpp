/*
 * Builds the addresses that lead to the wallet and recognises the one that leads back.
 * WalletLoginAddress and ConnectResultOf both get the return address from WalletReturnAddress, so
 * a return is recognised as long as both are given the same app name and page address. Nothing
 * here keeps state.
 */
#include "wallet/wallet_links.hpp"

namespace hr {

namespace {}  // namespace

std::string WalletAppDeepLink(std::string_view amountText, std::string_view currency) {
    return std::string("android-app://") + kWalletPackage +
           "/withdraw?amount=" + PercentEncode(amountText) + "&symbol=" + std::string(currency) +
           "&clientId=led";
}

std::string WalletReturnAddress(std::string_view appName, std::string_view pageAddress) {
    if (!pageAddress.empty()) return std::string(pageAddress) + "?from=wallet";
    return "app://" + std::string(appName) + "/connect";
}

std::string WalletLoginAddress(std::string_view base, std::string_view apiKey,
                               std::string_view appName, std::string_view pageAddress) {
    std::string address(base);
    while (!address.empty() && address.back() == '/') address.pop_back();
    const std::string back = WalletReturnAddress(appName, pageAddress);
    return address + "/login?apiKey=" + std::string(apiKey) +
           "&redirectUrl=" + (pageAddress.empty() ? back : FormEncode(back));
}

std::optional<std::string> ConnectResultOf(std::string_view url, std::string_view appName,
                                           std::string_view pageAddress) {
    const std::string back = WalletReturnAddress(appName, pageAddress);
    const std::string prefix = back + (pageAddress.empty() ? "?" : "&");
    if ((appName.empty() && pageAddress.empty()) || url.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view query = url.substr(prefix.size());
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The name must start the pair: "id=1&result=%7B%7D" passes over "id=1" and gives "{}".
        if (pair.substr(0, 7) == "result=") return PercentDecode(pair.substr(7));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace hr
