// Scenes: loads queued for the end of the frame or done at once, building from data, the objects
// kept across loads, and making, finding and cloning objects in them.
#include "platform/scene.hpp"

#include <nlohmann/json.hpp>

#include "platform/engine.hpp"
#include "platform/log.hpp"
#include "platform/scene_data.hpp"

namespace hr {

using json = nlohmann::json;

// Only the first segment is matched here, so "/Levels/Level 1/House" looks for a root named
// "Levels" and hands it "Level 1/House". Roots may share a name: one that lacks the rest of the
// path is passed over and the next one is tried.
GameObject* Scene::Find(std::string_view path) const {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    size_t slash = path.find('/');
    std::string_view head = path.substr(0, slash);
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    for (auto& r : roots_)
        if (r->name == head) {
            if (rest.empty()) return r.get();
            if (auto f = r->Find(rest)) return f;
        }
    return nullptr;
}

// Only records the request. A later call replaces an earlier one that is still waiting, while a
// bad index leaves the waiting one as it is.
void Engine::LoadScene(int buildIndex) {
    if (buildIndex < 0 || size_t(buildIndex) >= sceneList_.size()) {
        LogError("scene index ", buildIndex, " is not in the scene list");
        return;
    }
    pendingLoad_ = buildIndex;
}

// When two entries share a name, the first in the list is taken.
void Engine::LoadScene(const std::string& name) {
    for (size_t i = 0; i < sceneList_.size(); ++i)
        if (sceneList_[i].name == name) {
            pendingLoad_ = int(i);
            return;
        }
    LogError("scene '", name, "' is not in the scene list");
}

void Engine::UnloadScene() {
    if (!activeScene_) return;
    auto& roots = activeScene_->roots_;
    for (size_t i = roots.size(); i-- > 0;) {
        // Destroying a root can run handlers that remove others, so the index is checked again
        // each time. If five roots shrink to two, 3 and 2 are skipped and the walk goes on at 1.
        if (i >= roots.size()) continue;
        GameObject* r = roots[i].get();
        DestroyNow(r);
    }
    // Timed calls owned by unloaded components are dropped when due (their owners are gone).
}

bool Engine::LoadSceneNow(int buildIndex) {
    current_ = this;
    if (buildIndex < 0 || size_t(buildIndex) >= sceneList_.size()) {
        LogError("scene index ", buildIndex, " is not in the scene list");
        return false;
    }
    // Raised while the old scene still stands; it is unloaded only in BuildScene, so a file that
    // cannot be read leaves it in place.
    sceneLoading_.Raise();
    return BuildSceneFromFile(buildIndex);
}

bool Engine::KeptSceneData::Current() const {
    if (!data) return false;
    // The error-code overloads make a file that has gone missing count as changed instead of
    // throwing.
    std::error_code ec;
    for (const File& f : files) {
        auto written = std::filesystem::last_write_time(f.path, ec);
        if (ec || written != f.written) return false;
        auto size = std::filesystem::file_size(f.path, ec);
        if (ec || size != f.size) return false;
    }
    return true;
}

bool Engine::BuildSceneFromFile(int buildIndex) {
    const SceneEntry& entry = sceneList_[size_t(buildIndex)];
    KeptSceneData& kept = sceneData_[buildIndex];
    // Held here: a handler of the load may change the list of scenes.
    std::shared_ptr<const json> data = kept.data;
    if (!kept.Current()) {
        // Emptied before reading, so a failed read keeps nothing and the next load tries the files
        // again.
        kept = {};
        auto fresh = std::make_shared<json>();
        std::vector<std::filesystem::path> read;
        std::string error;
        if (!LoadSceneData(options_.assetsDir, entry.file, *fresh, error, &read)) {
            LogError("scene '", entry.name, "' could not be read: ", error);
            return false;
        }
        data = fresh;
        // Each file's time and size, compared at the next load of the scene.
        std::error_code ec;
        for (auto& path : read) {
            auto written = std::filesystem::last_write_time(path, ec);
            auto size = ec ? 0 : std::filesystem::file_size(path, ec);
            if (ec) break;
            kept.files.push_back({path, written, size});
        }
        // Kept only when every file could be stamped. Otherwise this load still builds from
        // `data`, and the next one reads the files again.
        if (!ec) kept.data = std::move(fresh);
    }
    // A copy, because `entry` points into the scene list, which handlers run by BuildScene may
    // change before the errors are logged.
    const std::string name = entry.name;
    std::vector<std::string> errors;
    BuildScene(*data, name, buildIndex, &errors);
    for (auto& e : errors) LogError("scene '", name, "': ", e);
    return true;
}

Scene& Engine::BuildScene(const json& data, const std::string& name, int buildIndex,
                          std::vector<std::string>* errors) {
    current_ = this;
    UnloadScene();
    activeScene_ = std::make_unique<Scene>();
    activeScene_->name = name;
    activeScene_->buildIndex = buildIndex;
    ++sceneLoadCount_;
    // The whole tree is built and its fields are read before anything is activated, so a handler
    // can follow references to objects in later roots.
    BuildSceneObjects(*this, *activeScene_, data, errors);
    // Activation: roots in order, parents before children. A root that a handler keeps across
    // loads leaves the list meanwhile; walking a copy keeps the next root from being skipped.
    std::vector<Ref<GameObject>> roots;
    for (auto& r : activeScene_->roots_) roots.emplace_back(r.get());
    for (auto& root : roots)
        if (GameObject* o = root.Get()) o->RefreshActive(true);
    return *activeScene_;
}

// Keeps the whole tree: a child is traced up to its root, and that root moves. Only the owning
// pointer changes lists, so raw pointers to the objects stay valid.
void Engine::DontDestroyOnLoad(GameObject* object) {
    if (!object || object->scene_ == &kept_) return;
    while (object->parent_) object = object->parent_;
    Scene* from = object->scene_;
    if (!from) return;
    for (auto it = from->roots_.begin(); it != from->roots_.end(); ++it)
        if (it->get() == object) {
            kept_.roots_.push_back(std::move(*it));
            from->roots_.erase(it);
            break;
        }
    // Each object stores its own scene, so the descendants must be updated too.
    object->SetSceneRecursive(&kept_);
}

// A child joins its parent's scene, which may be the kept one. Without a parent there must be an
// active scene to hold the new root.
GameObject* Engine::CreateObject(std::string name, GameObject* parent) {
    auto obj = std::unique_ptr<GameObject>(new GameObject(*this, std::move(name)));
    GameObject* raw = obj.get();
    if (parent) {
        raw->parent_ = parent;
        raw->scene_ = parent->scene_;
        parent->children_.push_back(std::move(obj));
        raw->RefreshActive(parent->activeInHierarchy_);
    } else {
        raw->scene_ = activeScene_.get();
        activeScene_->roots_.push_back(std::move(obj));
        raw->RefreshActive(true);
    }
    return raw;
}

// The active scene is searched first, so its object hides a kept one with the same path.
GameObject* Engine::Find(std::string_view path) const {
    if (activeScene_)
        if (auto o = activeScene_->Find(path)) return o;
    return kept_.Find(path);
}

// Without a position and rotation the clone keeps the local placement copied from the original.
GameObject* Engine::Instantiate(GameObject* original, GameObject* parent) {
    if (!original) return nullptr;
    return CloneObject(*this, *original, parent, nullptr, nullptr);
}

GameObject* Engine::Instantiate(GameObject* original, GameObject* parent, Vec3 position,
                                Quat rotation) {
    if (!original) return nullptr;
    return CloneObject(*this, *original, parent, &position, &rotation);
}

json Engine::DumpScene() const {
    // With no active scene, the kept objects are written instead.
    return hr::DumpScene(activeScene_ ? *activeScene_ : kept_);
}

}  // namespace hr
