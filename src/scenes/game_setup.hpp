#pragma once
// Puts the game together on an engine: the component types scene data may name, the engine
// systems, and the scene list (index 0 the start scene, index 1 the game scene).
#include <filesystem>
#include <string>

#include "platform/engine.hpp"

namespace hr {

void RegisterGameComponents(ComponentRegistry& registry);
void SetUpGame(Engine& engine);
// The assets folder: $HOSERUSH_ASSETS_DIR, else next to the program (../../assets from
// build/bin, ../share/hoserush/assets from an installed bin/), else the source tree's.
std::filesystem::path FindAssetsDir(const std::filesystem::path& programPath);
// The user data folder: $HOSERUSH_DATA_DIR, else $XDG_DATA_HOME/hoserush, else
// ~/.local/share/hoserush.
std::filesystem::path DefaultDataDir();
// How many levels the game scene's level loader lists (level indices run from 0 to one less);
// -1 with `error` when the scene cannot be read or has no level loader.
int CountLevels(const std::filesystem::path& assetsDir, std::string& error);

}  // namespace hr
