/*
 * Decides whether a text is a web address and shortens addresses for the log. LogUrlOpener::Open
 * uses both: a refused address gives a warning and false, an accepted one an info line and true.
 */
#include "platform/url_opener.hpp"

#include <cctype>

#include "platform/log.hpp"

namespace hr {

bool IsWebUrl(std::string_view url) {
    // Only the address is lowered, so the scheme passed in must be lower case.
    auto startsWith = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    size_t rest;
    if (startsWith("https://"))
        rest = 8;
    else if (startsWith("http://"))
        rest = 7;
    else
        return false;
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#')
        return false;  // no host
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        // Bytes above 0x7f pass; without the unsigned cast they could compare as negative and be
        // refused.
        if (u <= 0x20 || u == 0x7f) return false;
    }
    return true;
}

std::string UrlForLog(std::string_view url) {
    // Cuts at whichever mark comes first.
    size_t cut = url.find_first_of("?#");
    if (cut == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, cut)) + " (query left out)";
}

bool LogUrlOpener::Open(const std::string& url) {
    if (!IsWebUrl(url)) {
        LogWarning("not a web address, not opened: ", UrlForLog(url));
        return false;
    }
    LogInfo("open URL: ", UrlForLog(url));
    return true;
}

}  // namespace hr
