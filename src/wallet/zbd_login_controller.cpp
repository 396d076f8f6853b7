#include "wallet/zbd_login_controller.hpp"

#include "platform/method_table.hpp"
#include "platform/platform.hpp"

namespace hr {

void ZBDLoginController::Awake() {
    if (instance && instance.Get() != this) {
        engine().Destroy(gameObject());
        return;
    }
    instance = this;
    engine().DontDestroyOnLoad(gameObject());
}

bool ZBDLoginController::CallMethod(std::string_view method) {
    return CallFromTable<ZBDLoginController>(
        *this, method, {{"LoginViaBrowser", &ZBDLoginController::LoginViaBrowser}});
}

void ZBDLoginController::StartLogin() {
    LogInfo("ZEBEDEE login asked for; this build cannot link an account yet");
    engine().Note("zebedee login", "asked for");
}

}  // namespace hr
