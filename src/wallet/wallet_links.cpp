#include "wallet/wallet_links.hpp"

namespace hr {

namespace {}  // namespace

std::string WalletAppDeepLink(std::string_view amountText, std::string_view currency) {
    return std::string("android-app://") + kWalletPackage +
           "/withdraw?amount=" + PercentEncode(amountText) + "&symbol=" + std::string(currency) +
           "&clientId=led";
}

std::string WalletLoginAddress(std::string_view base, std::string_view apiKey,
                               std::string_view appName) {
    std::string address(base);
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address + "/login?apiKey=" + std::string(apiKey) + "&redirectUrl=app://" +
           std::string(appName) + "/connect";
}

std::optional<std::string> ConnectResultOf(std::string_view url, std::string_view appName) {
    const std::string prefix = "app://" + std::string(appName) + "/connect?";
    if (appName.empty() || url.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view query = url.substr(prefix.size());
    // Cuts off a fragment; without a "#" find gives npos and the whole query stays.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The first "result" wins: in "x=1&result=%7B%7D" the pair "x=1" is passed over and the
        // second decodes to "{}".
        if (pair.substr(0, 7) == "result=") return PercentDecode(pair.substr(7));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace hr
