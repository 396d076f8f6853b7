#include "wallet/wallet_links.hpp"

namespace hr {

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string PercentEncode(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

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
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, 7) == "result=") return PercentDecode(pair.substr(7));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace hr
