#pragma once
// Game objects and components. An object has a name, tag, layer, active flag, transform, parent,
// children and components. Components receive, in this order: Awake (the first time their object
// is active in the hierarchy), OnEnable, Start (once, before their first fixed step or update),
// then every frame Update and LateUpdate and every fixed step FixedUpdate; OnDisable when their
// object is deactivated or they are disabled; OnDestroy when destroyed (only if Awake ran).
// Activation walks parent first, deactivation children first. See docs/engine.md.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/archive.hpp"
#include "platform/math.hpp"
#include "platform/object.hpp"
#include "platform/routine.hpp"

namespace hr {

class Engine;
class GameObject;
class Collider;
struct PointerEventData;
using PointerEventPtr = std::shared_ptr<PointerEventData>;
class Scene;

class Component : public Object {
public:
    ~Component() override;
    virtual const char* TypeName() const = 0;
    // One address for each type declared with HR_COMPONENT: GetComponent of a final type compares
    // it instead of a dynamic_cast, which compares type names through every base class.
    virtual const void* TypeTag() const { return nullptr; }

    GameObject* gameObject() const { return gameObject_; }
    Engine& engine() const;
    bool enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool IsActiveAndEnabled() const;

    template <class T>
    T* GetComponent() const;

    // A timed call after `seconds` of game time. It keeps running while the object is inactive
    // and is cancelled when this component is destroyed.
    void Invoke(double seconds, std::function<void()> call);
    void CancelInvokes();
    // Starts a routine owned by this component; it runs at once up to its first wait.
    RoutineHandle StartRoutine(Routine routine);
    void StopRoutine(const RoutineHandle& handle);
    void StopAllRoutines();

    // Notifications.
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void FixedUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnTriggerEnter(Collider& /*other*/) {}
    virtual void OnParticleCollision(GameObject& /*other*/) {}
    virtual void OnPointerDown(const PointerEventPtr& /*eventData*/) {}
    virtual void OnPointerUp(const PointerEventPtr& /*eventData*/) {}
    virtual void OnApplicationFocus(bool /*focused*/) {}
    // True for components that take pointer presses and releases (widgets, input areas).
    virtual bool WantsPointer() const { return false; }

    // Serialised fields (see archive.hpp). Everything not listed here starts from the
    // constructor in clones and loaded scenes.
    virtual void Serialize(Archive& /*archive*/) {}
    // Operations that user-interface controls may be bound to by name in scene data.
    virtual bool CallMethod(std::string_view /*method*/) { return false; }
    // The same for operations that take one text, given with the binding in the scene data.
    virtual bool CallMethodWith(std::string_view /*method*/, const std::string& /*text*/) {
        return false;
    }

private:
    friend class GameObject;
    friend class Engine;
    friend struct SceneBuilder;
    GameObject* gameObject_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool startQueued_ = false;
    bool enableNotified_ = false;  // OnEnable ran and OnDisable has not yet
    int updateSlot_ = -1;          // place in the engine's list of enabled components
};

#define HR_COMPONENT(T)                          \
public:                                          \
    static constexpr const char* kTypeName = #T; \
    static constexpr char kTypeTag = 0;          \
    const char* TypeName() const override {      \
        return kTypeName;                        \
    }                                            \
    const void* TypeTag() const override {       \
        return &kTypeTag;                        \
    }

class GameObject : public Object {
public:
    ~GameObject() override;

    std::string name;
    std::string tag;
    int layer = 0;

    // Transform.
    Vec3 localPosition;
    Quat localRotation;
    Vec3 localScale{1, 1, 1};

    // World values come from a cache that each read checks against the local values and the
    // parent they were made from, so writing the fields above needs no call to mark it stale.
    Vec3 position() const { return Pose().position; }
    void SetPosition(Vec3 world);
    Quat rotation() const { return Pose().rotation; }
    void SetRotation(Quat world);
    Vec3 lossyScale() const { return Pose().scale; }
    Mat4 LocalToWorld() const;
    // World position, rotation and (lossy) scale in one walk up the parents.
    void WorldPose(Vec3& position, Quat& rotation, Vec3& scale) const;
    // Changes whenever the world transform may have: equal stamps, the same world transform.
    uint64_t TransformStamp() const { return Pose().stamp; }
    Vec3 TransformPoint(Vec3 local) const;
    Vec3 forward() const { return rotation() * Vec3::Forward(); }
    void LookAt(Vec3 worldTarget, Vec3 up = Vec3::Up());

    GameObject* parent() const { return parent_; }
    const std::vector<std::unique_ptr<GameObject>>& children() const { return children_; }
    // Moves this object under `newParent` (null: to the root of its scene).
    void SetParent(GameObject* newParent, bool worldPositionStays = true);
    // A descendant by relative path ("Flames/Fire 1"), or null.
    GameObject* Find(std::string_view path) const;
    std::string Path() const;

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool active);

    template <class T, class... A>
    T* AddComponent(A&&... args) {
        auto c = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = c.get();
        AttachComponent(std::move(c));
        return raw;
    }
    Component* AddComponent(std::unique_ptr<Component> c) { return AttachComponent(std::move(c)); }
    template <class T>
    T* GetComponent() const {
        for (auto& c : components_)
            if (auto t = As<T>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : components_)
            if (auto t = As<T>(c.get())) out.push_back(t);
        return out;
    }
    // Without includeInactive the walk stops at an inactive object: everything under it is
    // inactive too (a level's thirty inactive neighbours are not walked).
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy_) return nullptr;
        if (auto t = GetComponent<T>()) return t;
        for (auto& ch : children_)
            if (auto t = ch->GetComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T>
    void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = true) const {
        if (!includeInactive && !activeInHierarchy_) return;
        for (auto& c : components_)
            if (auto t = As<T>(c.get())) out.push_back(t);
        for (auto& ch : children_) ch->GetComponentsInChildren(out, includeInactive);
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    Engine& engine() const { return *engine_; }
    Scene* scene() const { return scene_; }
    bool destroyQueued() const { return destroyQueued_; }

private:
    friend class Engine;
    friend class Scene;
    friend struct SceneBuilder;
    template <class T>
    static T* As(Component* c) {
        if constexpr (std::is_final_v<T> && requires { T::kTypeTag; })
            return c->TypeTag() == &T::kTypeTag ? static_cast<T*>(c) : nullptr;
        else
            return dynamic_cast<T*>(c);
    }
    GameObject(Engine& engine, std::string name) : name(std::move(name)), engine_(&engine) {}
    Component* AttachComponent(std::unique_ptr<Component> c);
    void RefreshActive(bool parentActive);
    void NotifyDisable();
    void SetSceneRecursive(Scene* s);

    // The world transform as last made, with what it was made from.
    struct WorldCache {
        Vec3 localPosition;
        Quat localRotation;
        Vec3 localScale;
        const GameObject* parent = nullptr;
        uint64_t parentStamp = 0;
        uint64_t stamp = 0;  // 0: not made yet
        Vec3 position;
        Quat rotation;
        Vec3 scale;
        bool hasMatrix = false;
        Mat4 matrix;
    };
    const WorldCache& Pose() const;

    Engine* engine_;
    mutable WorldCache world_;
    Scene* scene_ = nullptr;
    GameObject* parent_ = nullptr;
    std::vector<std::unique_ptr<GameObject>> children_;
    std::vector<std::unique_ptr<Component>> components_;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = false;
    bool destroyQueued_ = false;
};

template <class T>
T* Component::GetComponent() const {
    return gameObject_ ? gameObject_->GetComponent<T>() : nullptr;
}

namespace detail {
template <class T>
T* ResolveAs(Object* o) {
    if (auto t = dynamic_cast<T*>(o)) return t;
    if constexpr (std::is_base_of_v<Component, T>) {
        if (auto go = dynamic_cast<GameObject*>(o)) return go->GetComponent<T>();
        if (auto c = dynamic_cast<Component*>(o)) return c->gameObject()->GetComponent<T>();
    } else if constexpr (std::is_same_v<T, GameObject>) {
        if (auto c = dynamic_cast<Component*>(o)) return c->gameObject();
    }
    return nullptr;
}
template <class T>
Object* RefTarget(T* p) {
    return p;
}
}  // namespace detail

}  // namespace hr
