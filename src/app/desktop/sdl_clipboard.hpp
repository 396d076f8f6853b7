#pragma once
// The desktop's own clipboard through SDL, for the Android bridge while the window is open.
#include "app/desktop_android_bridge.hpp"

namespace hr::desktop {

class SdlClipboard : public Clipboard {
public:
    void SetText(const std::string& text) override;
    std::string GetText() override;
};

}  // namespace hr::desktop
