/*
 * Answers Android-style package and activity calls from a browser tab. The user agent, judged once
 * at construction, decides both whether the wallet counts as present and whether a withdraw intent
 * becomes an address for the tab to open.
 */
#include "app/web/web_android.hpp"

#include "app/web/android_intent.hpp"
#include "platform/log.hpp"
#include "platform/url_opener.hpp"
#include "wallet/wallet_links.hpp"

// web_android.js
extern "C" {
void hr_android_open(const char* address);
int hr_android_user_agent_size();
void hr_android_user_agent(char* out, int capacity);
}

namespace hr::web {

PageAndroidBridge::PageAndroidBridge(Engine& engine, std::string userAgent)
    : PagePhoneBridge(engine), chromeOnAndroid_(IsChromeOnAndroid(userAgent)) {
    LogInfo("android: ", chromeOnAndroid_ ? "Chrome on Android, apps open by intent"
                                          : "no way to an app from this browser");
}

std::string PageAndroidBridge::GetPackageInfo(const std::string& package) {
    // The answer rests on the browser alone, so it does not prove that the wallet is installed.
    if (package == kWalletPackage && chromeOnAndroid_) return "PackageInfo{" + package + "}";
    throw AndroidException("NameNotFoundException: " + package);
}

void PageAndroidBridge::StartActivity(const AndroidIntent& intent) {
    if (intent.action != kWalletWithdrawAction) {
        PagePhoneBridge::StartActivity(intent);
        return;
    }
    std::optional<std::string> address =
        ChromeIntentAddress(intent.data, kWalletPackage, intent.action);
    // A refusal is only logged: the caller gets no exception and cannot tell it from an opened
    // app.
    if (!chromeOnAndroid_ || !address) {
        LogWarning("android: no app opens ", UrlForLog(intent.data), " from this page");
        return;
    }
    LogInfo("android: the tab opens the wallet app (", UrlForLog(intent.data), ")");
    hr_android_open(address->c_str());
}

std::string BrowserUserAgent() {
    std::string text(size_t(hr_android_user_agent_size()), '\0');
    // The extra byte is room for the terminating null, which std::string already keeps past its
    // end: 100 bytes of text pass a capacity of 101.
    if (!text.empty()) hr_android_user_agent(text.data(), int(text.size()) + 1);
    return text;
}

}  // namespace hr::web
