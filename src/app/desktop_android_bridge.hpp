#pragma once
// The phone's services on a desktop, the nearest real thing to each: the package check answers
// from the settings (is the wallet app "installed"), an activity's address goes to the URL
// opener, a share copies its text to the clipboard with a notice, and the wallet maker's
// launcher class is a logged stand-in. The clipboard is the window's while one is open, else
// the bridge's own memory.
#include <memory>
#include <string>
#include <vector>

#include "platform/android.hpp"

namespace hr {

class Engine;

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void SetText(const std::string& text) = 0;
    virtual std::string GetText() = 0;
};

class MemoryClipboard : public Clipboard {
public:
    void SetText(const std::string& text) override { text_ = text; }
    std::string GetText() override { return text_; }

private:
    std::string text_;
};

class DesktopAndroidBridge : public AndroidBridge {
public:
    // `installedPackages`: what the package manager "has". The engine must outlive the bridge.
    DesktopAndroidBridge(Engine& engine, std::vector<std::string> installedPackages);
    // Installed packages from the engine's settings: "wallet.appInstalled" (true or false).
    static std::vector<std::string> InstalledFromSettings(Engine& engine);
    static std::unique_ptr<DesktopAndroidBridge> FromSettings(Engine& engine);
    // The process's bridge when it is a desktop one, else null.
    static DesktopAndroidBridge* Installed();

    std::shared_ptr<Vibrator> GetVibratorService() override { return vibrator_; }
    std::string GetPackageInfo(const std::string& package) override;
    void StartActivity(const AndroidIntent& intent) override;
    void SetClipboardText(const std::string& text) override;
    std::string GetClipboardText() override;
    void CallStatic(const std::string& className, const std::string& method,
                    const std::vector<std::string>& args) override;

    // The window's clipboard while it is open; null goes back to the bridge's memory.
    void UseClipboard(std::unique_ptr<Clipboard> clipboard);

private:
    Engine& engine_;
    std::vector<std::string> installed_;
    std::shared_ptr<Vibrator> vibrator_;
    MemoryClipboard memory_;
    std::unique_ptr<Clipboard> window_;
};

// Installs a desktop bridge for the life of this object, then the plain one again.
class DesktopAndroidBridgeScope {
public:
    explicit DesktopAndroidBridgeScope(Engine& engine);
    ~DesktopAndroidBridgeScope();
    DesktopAndroidBridgeScope(const DesktopAndroidBridgeScope&) = delete;
    DesktopAndroidBridgeScope& operator=(const DesktopAndroidBridgeScope&) = delete;
};

}  // namespace hr
