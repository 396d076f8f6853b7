/*
 * Turns a deep link into an intent address by cutting it at the first "://", and judges by
 * case-sensitive substring tests of the user agent whether a browser is one that takes such
 * addresses.
 */
#include "app/web/android_intent.hpp"

namespace hr::web {

std::optional<std::string> ChromeIntentAddress(std::string_view deepLink, std::string_view package,
                                               std::string_view action) {
    const size_t colon = deepLink.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view scheme = deepLink.substr(0, colon);
    std::string_view rest = deepLink.substr(colon + 3);
    if (rest.empty() || rest.front() == '/' || rest.front() == '?') return std::nullopt;
    // A fragment of the link's own would end the address before the intent's part.
    if (rest.find('#') != std::string_view::npos) return std::nullopt;
    return "intent://" + std::string(rest) + "#Intent;scheme=" + std::string(scheme) +
           ";package=" + std::string(package) + ";action=" + std::string(action) + ";end";
}

bool IsChromeOnAndroid(std::string_view userAgent) {
    auto has = [&](std::string_view mark) {
        return userAgent.find(mark) != std::string_view::npos;
    };
    if (!has("Android") || !has("Chrome/")) return false;
    if (has("; wv)") || has("Version/")) return false;
    // Browsers built on Chromium name "Chrome/" too, so the test above would let them through.
    for (std::string_view other : {"SamsungBrowser/", "OPR/", "EdgA/", "YaBrowser/", "UCBrowser/",
                                   "MiuiBrowser/", "HuaweiBrowser/", "HeyTapBrowser/", "Vivaldi/",
                                   "DuckDuckGo/", "Brave/", "Silk/", "Firefox/"})
        if (has(other)) return false;
    return true;
}

}  // namespace hr::web
