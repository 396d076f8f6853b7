#pragma once
// The game as the app store and the share sheet know it: its product name, its package
// identifier and the store's web page of an app. Name and identifier are deployment values
// ("application.productName", "application.identifier" in settings.json).
#include <string>

namespace hr {

class Engine;

// The package of the game's own store page in the invitation texts.
inline constexpr const char* kGamePackage = "com.quilvexgames.hoserush";

// "https://play.google.com/store/apps/details?id=<package>".
std::string StorePage(const std::string& package);

std::string ProductName(Engine& engine);
std::string PackageIdentifier(Engine& engine);

}  // namespace hr
