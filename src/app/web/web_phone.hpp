#pragma once
// The phone's services in a browser page, on the desktop's bridge (desktop_android_bridge.hpp)
// with the browser's own in place of its stand-ins: a share goes to the Web Share API and, where
// the browser has none, to the clipboard; the clipboard is navigator.clipboard (and the old copy
// command where it is not granted); a vibration is navigator.vibrate. A share or a copy needs the
// player's gesture, which the browser has handed out before the game reads the touch a frame
// later: such calls wait in a queue (web_phone.js) that runs at once while the browser still
// counts the touch as fresh, else inside the next touchend or click.
#include <memory>
#include <string>

#include "app/desktop_android_bridge.hpp"

namespace hr::web {

class PagePhoneBridge : public DesktopAndroidBridge {
public:
    explicit PagePhoneBridge(Engine& engine);
    std::shared_ptr<Vibrator> GetVibratorService() override { return vibrator_; }
    void StartActivity(const AndroidIntent& intent) override;

private:
    std::shared_ptr<Vibrator> vibrator_;
};

}  // namespace hr::web
