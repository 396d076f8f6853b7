/*
 * Joins a package to the store's address and reads name and identifier from the settings, each
 * with a built-in value to fall back on.
 */
#include "rewards/store_page.hpp"

#include "platform/app_settings.hpp"

namespace hr {

std::string StorePage(const std::string& package) {
    return "https://play.google.com/store/apps/details?id=" + package;
}

std::string ProductName(Engine& engine) {
    return AppSettings::Of(engine).GetString("application.productName", "Hoserush");
}

std::string PackageIdentifier(Engine& engine) {
    return AppSettings::Of(engine).GetString("application.identifier", kGamePackage);
}

}  // namespace hr
