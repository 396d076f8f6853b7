#pragma once
// Scenes as data. A scene file holds {"objects": [node...]}; a node is
//   {"name", "active", "tag", "layer", "position", "rotation" (Euler degrees), "scale",
//    "components": [{"type": "Building", "<field>": value, ...}], "children": [node...]}
// or a prefab instance {"prefab": "prefabs/house.json", <any node key to override>,
//    "overrides": [{"path": "Flames", "type": "ParticleSystem", "fields": {...}},
//                  {"path": "Fire Point", "position": [x, y, z]}]}.
// Field references name objects by path: "/Levels/Level 1/House" from the scene root, or
// relative to the object holding the component: ".", "Flames/Fire", "../Canvas".
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine.hpp"

namespace hr {

// Reads a scene file and expands its prefab instances. False with `error` on a missing file,
// broken JSON or a bad prefab.
// `read`, when given, gets every file read (the scene's, then its prefabs').
bool LoadSceneData(const std::filesystem::path& assetsDir, const std::filesystem::path& file,
                   nlohmann::json& out, std::string& error,
                   std::vector<std::filesystem::path>* read = nullptr);
bool ExpandPrefabs(const std::filesystem::path& assetsDir, nlohmann::json& node, std::string& error,
                   int depth = 0, std::vector<std::filesystem::path>* read = nullptr);

// Creates the scene's objects (inactive in hierarchy) and sets their fields; errors are
// collected, never thrown. The engine activates the roots afterwards.
void BuildSceneObjects(Engine& engine, Scene& scene, const nlohmann::json& data,
                       std::vector<std::string>* errors);
GameObject* CloneObject(Engine& engine, GameObject& original, GameObject* parent,
                        const Vec3* position, const Quat* rotation);
nlohmann::json DumpScene(const Scene& scene);
nlohmann::json DumpObject(const GameObject& object);

}  // namespace hr
