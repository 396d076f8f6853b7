#pragma once
// A scene: the root objects of one loaded level or screen. The engine holds the active scene and
// the scene of objects kept across loads; loads happen at the end of the frame.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.hpp"

namespace hr {

class Scene {
public:
    std::string name;
    int buildIndex = -1;
    const std::vector<std::unique_ptr<GameObject>>& roots() const { return roots_; }
    // An object by absolute path from the scene root ("Levels/Level 1/House").
    GameObject* Find(std::string_view path) const;

private:
    friend class Engine;
    friend class GameObject;
    friend struct SceneBuilder;
    std::vector<std::unique_ptr<GameObject>> roots_;
};

struct SceneEntry {
    std::string name;
    std::filesystem::path file;  // scene data (JSON), relative to the assets folder
};

}  // namespace hr
