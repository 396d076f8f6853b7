// Any text arriving as a deep link while a login waits for the browser: the controller's
// filter, its query reading and its state check, then the exchange (which fails, with no
// backend, in the next frame). Nothing may crash, hang or link the player.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/deep_links.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "wallet/zbd_login_controller.hpp"

namespace {

struct World {
    std::unique_ptr<hr::Engine> engine;
    hr::ZBDLoginController* login = nullptr;
    World() {
        hr::Log::SetConsoleEnabled(false);
        hr::EngineOptions o;
        o.assetsDir = HOSERUSH_FUZZ_ASSETS;
        engine = std::make_unique<hr::Engine>(o);
        engine->SetUrlOpener(std::make_unique<hr::RecordingUrlOpener>());
        login = engine->CreateObject("ZBD Login")->AddComponent<hr::ZBDLoginController>();
        engine->Step(1.0 / 60);
        login->StartLogin();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    std::string url(reinterpret_cast<const char*>(data), size);
    // Half the inputs carry the waiting login's state, so the exchange is reached too.
    if (size % 2) url += "&state=" + world.engine->prefs().GetString("state");
    hr::DeepLinks::Of(*world.engine).Deliver(url);
    world.engine->Step(1.0 / 60);
    world.engine->Step(1.0 / 60);
    if (world.login->LoggedIn) std::abort();
    return 0;
}
