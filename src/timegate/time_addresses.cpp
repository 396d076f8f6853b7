/*
 * Both addresses follow one rule: a non-empty setting wins, otherwise the backend's base address
 * is joined with a fixed path.
 */
#include "timegate/time_addresses.hpp"

#include "backend/backend_client.hpp"
#include "platform/app_settings.hpp"

namespace hr {

namespace {
std::string AddressOr(Engine& engine, const char* key, const char* path) {
    std::string set = AppSettings::Of(engine).GetString(key);
    if (!set.empty()) return set;
    BackendClient* backend = BackendClient::Of(engine);
    // The path is appended as it stands, with its leading slash. Without a backend client the
    // address is empty.
    return backend ? backend->baseUrl() + path : std::string();
}
}  // namespace

std::string WorldTimeAddress(Engine& engine) {
    return AddressOr(engine, "time.worldTimeUrl", "/api/ip");
}

std::string TimePageAddress(Engine& engine) {
    return AddressOr(engine, "time.pageUrl", "/timemanager.php");
}

}  // namespace hr
