/*
 * Answers the game's Android calls on a desktop, mostly by passing them to the engine or a
 * clipboard. A share and a direct clipboard call end in the same setter, which picks the window's
 * clipboard when one was handed over and the bridge's memory otherwise. The two are never
 * synchronised, so text set in one is not seen after a switch. The scope class puts the bridge in
 * place for the process and must end before the engine it was given.
 */
#include "app/desktop_android_bridge.hpp"

#include <algorithm>

#include "platform/app_settings.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"
#include "platform/url_opener.hpp"
#include "shell/toast.hpp"
#include "wallet/wallet_links.hpp"

namespace hr {

namespace {
constexpr const char* kActionSend = "android.intent.action.SEND";
constexpr const char* kCopiedNotice = "Copied to the clipboard";

class LogVibrator : public Vibrator {
public:
    void vibrate(int64_t ms) override { LogInfo("vibrate ", ms, " ms"); }
};

// Extras may be keyed by the constant's name or by its Android value: for "EXTRA_TEXT", dropping
// the first 6 characters gives "android.intent.extra.TEXT". `name` must have at least 6
// characters, or substr throws. The first match wins; none gives an empty string.
std::string ExtraOf(const AndroidIntent& intent, const std::string& name) {
    for (const auto& [key, value] : intent.extras)
        if (key == name || key == "android.intent.extra." + name.substr(6)) return value;
    return {};
}
}  // namespace

DesktopAndroidBridge::DesktopAndroidBridge(Engine& engine, std::vector<std::string> installed)
    : engine_(engine),
      installed_(std::move(installed)),
      vibrator_(std::make_shared<LogVibrator>()) {}

std::vector<std::string> DesktopAndroidBridge::InstalledFromSettings(Engine& engine) {
    std::vector<std::string> installed;
    if (AppSettings::Of(engine).GetBool("wallet.appInstalled", false))
        installed.push_back(kWalletPackage);
    return installed;
}

std::unique_ptr<DesktopAndroidBridge> DesktopAndroidBridge::FromSettings(Engine& engine) {
    return std::make_unique<DesktopAndroidBridge>(engine, InstalledFromSettings(engine));
}

DesktopAndroidBridge* DesktopAndroidBridge::Installed() {
    return dynamic_cast<DesktopAndroidBridge*>(&AndroidBridge::Current());
}

std::string DesktopAndroidBridge::GetPackageInfo(const std::string& package) {
    // Absence is reported by throwing, as Android does, so callers must catch rather than test the
    // result.
    if (std::find(installed_.begin(), installed_.end(), package) == installed_.end())
        throw AndroidException("NameNotFoundException: " + package);
    return "PackageInfo{" + package + "}";
}

void DesktopAndroidBridge::StartActivity(const AndroidIntent& intent) {
    if (intent.action == kActionSend) {
        // No share sheet on a desktop: the text waits on the clipboard for wherever it goes.
        SetClipboardText(ExtraOf(intent, "EXTRA_TEXT"));
        LogInfo("android: share (", intent.type, ") copied to the clipboard");
        if (Toast* toast = Toast::Instance.Get()) toast->ShowAndroidToastMessage(kCopiedNotice, 0);
        return;
    }
    LogInfo("android: start activity ", intent.action, " ", UrlForLog(intent.data));
    engine_.urlOpener().Open(intent.data);
}

void DesktopAndroidBridge::SetClipboardText(const std::string& text) {
    if (window_)
        window_->SetText(text);
    else
        memory_.SetText(text);
}

std::string DesktopAndroidBridge::GetClipboardText() {
    return window_ ? window_->GetText() : memory_.GetText();
}

void DesktopAndroidBridge::CallStatic(const std::string& className, const std::string& method,
                                      const std::vector<std::string>& args) {
    // The arguments may carry the wallet's key: only how many went is written down.
    LogInfo("android: ", className, ".", method, " with the activity and ", args.size(),
            " more arguments (no such class on this desktop)");
}

// The previous window clipboard is destroyed here; the text kept in memory is left as it was.
void DesktopAndroidBridge::UseClipboard(std::unique_ptr<Clipboard> clipboard) {
    window_ = std::move(clipboard);
}

DesktopAndroidBridgeScope::DesktopAndroidBridgeScope(Engine& engine) {
    AndroidBridge::Install(DesktopAndroidBridge::FromSettings(engine));
}

DesktopAndroidBridgeScope::~DesktopAndroidBridgeScope() {
    // Replaces the bridge that refers to the engine with one that does not, so the process keeps a
    // usable bridge after the engine is gone.
    AndroidBridge::Install(std::make_unique<SimpleAndroidBridge>(std::make_shared<LogVibrator>()));
}

}  // namespace hr
