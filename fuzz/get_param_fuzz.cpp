// The login's query reader on any address and any key: the input is "<name>\0<url>" (no NUL:
// the whole input is the address, the key "code"). What it gives back must lie in the address,
// right after the key, and hold no "&".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wallet/zbd_login_controller.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view name = "code", url = input;
    if (auto split = input.find('\0'); split != std::string_view::npos) {
        name = input.substr(0, split);
        url = input.substr(split + 1);
    }
    auto value = hr::ZBDLoginController::getParam(url, name);
    if (!value) return 0;
    if (value->find('&') != std::string::npos) std::abort();
    if (url.find(*value) == std::string_view::npos) std::abort();
    return 0;
}
