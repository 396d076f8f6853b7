/*
 * Routes shares, copies and vibrations to JavaScript functions and leaves other intents to the
 * desktop bridge. The constructor swaps in the page's clipboard, so the fallback of a share goes
 * through the same PageClipboard as the game's own copies.
 */
#include "app/web/web_phone.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "shell/toast.hpp"

// web_phone.js
extern "C" {
void hr_phone_copy(const char* text);
void hr_phone_share(const char* text, const char* title);
int hr_phone_can_share();
void hr_phone_vibrate(int milliseconds);
}

namespace hr::web {

namespace {

constexpr const char* kActionSend = "android.intent.action.SEND";
constexpr const char* kCopiedNotice = "Copied to the clipboard";

// The game reads back only what it put there: reading the browser's clipboard asks the player.
class PageClipboard : public Clipboard {
public:
    // The text is kept here first, so GetText can answer at once whatever becomes of the browser's
    // copy.
    void SetText(const std::string& text) override {
        text_ = text;
        hr_phone_copy(text.c_str());
    }
    std::string GetText() override { return text_; }

private:
    std::string text_;
};

class PageVibrator : public Vibrator {
public:
    void vibrate(int64_t ms) override {
        // The limits are applied in 64 bits before the cast, so a huge value cannot wrap: -5
        // becomes 0 and 60000 becomes 10000.
        hr_phone_vibrate(int(std::min<int64_t>(std::max<int64_t>(ms, 0), 10000)));
    }
};

// A key matches by the constant's name or by its Android value: EXTRA_TEXT also finds
// android.intent.extra.TEXT, since substr(6) cuts off "EXTRA_". The name must therefore have at
// least six characters, or substr throws. An absent extra gives an empty string.
std::string Extra(const AndroidIntent& intent, const std::string& name) {
    for (const auto& [key, value] : intent.extras)
        if (key == name || key == "android.intent.extra." + name.substr(6)) return value;
    return {};
}

}  // namespace

PagePhoneBridge::PagePhoneBridge(Engine& engine)
    : DesktopAndroidBridge(engine, InstalledFromSettings(engine)),
      vibrator_(std::make_shared<PageVibrator>()) {
    UseClipboard(std::make_unique<PageClipboard>());
}

void PagePhoneBridge::StartActivity(const AndroidIntent& intent) {
    if (intent.action != kActionSend) {
        DesktopAndroidBridge::StartActivity(intent);
        return;
    }
    const std::string text = Extra(intent, "EXTRA_TEXT");
    if (hr_phone_can_share()) {
        LogInfo("share: the browser's share sheet (", intent.type, ")");
        hr_phone_share(text.c_str(), intent.chooserTitle.c_str());
        return;
    }
    // No share sheet in this browser: the text waits on the clipboard, as on a desktop.
    SetClipboardText(text);
    LogInfo("share: copied to the clipboard (", intent.type, ")");
    if (Toast* toast = Toast::Instance.Get()) toast->ShowAndroidToastMessage(kCopiedNotice, 0);
}

}  // namespace hr::web
