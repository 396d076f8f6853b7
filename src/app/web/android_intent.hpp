#pragma once
// Chrome on Android opens an app from a web page through an intent address rather than the
// app's own deep link: intent://<host><path>?<query>#Intent;scheme=<scheme>;package=<package>;
// action=<action>;end, which it turns back into the intent with that action, the deep link as
// its data and the package it must go to (the Play Store's page of the package when the phone
// does not have it). Other browsers, and web views inside apps, take no such address. Plain
// text in and out, so that the page's bridge (web_android.*) and the native tests share it.
#include <optional>
#include <string>
#include <string_view>

namespace hr::web {

// The intent address of `deepLink` (scheme://host/path?query, as it is, query and all) for
// `package` and `action`; nothing when the link has no scheme and host.
std::optional<std::string> ChromeIntentAddress(std::string_view deepLink, std::string_view package,
                                               std::string_view action);

// Whether a browser of this user agent is Chrome on Android: "Android" and "Chrome/", and none of
// the marks of a web view ("; wv)", or "Version/" of the old ones) or of another browser built
// on Chromium (Samsung Internet, Opera, Edge, ...). Firefox names no Chrome.
bool IsChromeOnAndroid(std::string_view userAgent);

}  // namespace hr::web
