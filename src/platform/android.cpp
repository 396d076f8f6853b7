#include "platform/android.hpp"

#include "platform/log.hpp"

namespace hr {
namespace {
// Without a phone the pulse is only noted in the log.
class LogVibrator : public Vibrator {
public:
    void vibrate(int64_t ms) override { LogInfo("vibrate ", ms, " ms"); }
};

std::unique_ptr<AndroidBridge>& Slot() {
    static std::unique_ptr<AndroidBridge> bridge =
        std::make_unique<SimpleAndroidBridge>(std::make_shared<LogVibrator>());
    return bridge;
}
}  // namespace

AndroidBridge& AndroidBridge::Current() {
    return *Slot();
}
void AndroidBridge::Install(std::unique_ptr<AndroidBridge> bridge) {
    Slot() = std::move(bridge);
}

}  // namespace hr
