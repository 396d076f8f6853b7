#pragma once
// The page's Android side: what the game hands to an app on the phone. Where the browser is
// Chrome on Android (its user agent, android_intent.hpp), the wallet app "is installed" and the
// withdraw's intent becomes an intent address that this same tab opens: Chrome starts the wallet
// app with it, or sends the player to the app's store page when the phone does not have it,
// which the page cannot ask about. Any other browser has no way to an app, so the package check
// answers "not installed" and the game shows its install notice. The tab goes inside the
// player's touch (the gesture queue of web_phone.js): Chrome opens an app only from a gesture.
// Everything else is the page's phone bridge (web_phone.hpp).
#include <string>

#include "app/web/web_phone.hpp"

namespace hr::web {

class PageAndroidBridge : public PagePhoneBridge {
public:
    // `userAgent`: the browser's navigator.userAgent (BrowserUserAgent()).
    PageAndroidBridge(Engine& engine, std::string userAgent);
    std::string GetPackageInfo(const std::string& package) override;
    void StartActivity(const AndroidIntent& intent) override;

private:
    bool chromeOnAndroid_;
};

// This browser's navigator.userAgent.
std::string BrowserUserAgent();

}  // namespace hr::web
