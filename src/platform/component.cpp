// Objects and components: the hierarchy, transforms and the order of notifications as objects
// come and go (see docs/engine.md).
#include "platform/component.hpp"

#include <cstring>

#include "platform/engine.hpp"

namespace hr {

// ---- Component --------------------------------------------------------------------------

Component::~Component() = default;

Engine& Component::engine() const {
    return gameObject_->engine();
}

bool Component::IsActiveAndEnabled() const {
    return enabled_ && gameObject_ && gameObject_->activeInHierarchy();
}

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // On an inactive object only the flag changes; RefreshActive reads it and sends OnEnable when
    // the object becomes active.
    if (!gameObject_ || !gameObject_->activeInHierarchy()) return;
    if (enabled) {
        enableNotified_ = true;
        engine().OnComponentEnabled(this);
        OnEnable();
        if (!started_) engine().QueueStart(this);
    } else if (enableNotified_) {
        // Cleared before the call, so a handler that disables the component again or deactivates
        // its object does not cause a second OnDisable.
        enableNotified_ = false;
        engine().OnComponentDisabled(this);
        OnDisable();
    }
}

void Component::Invoke(double seconds, std::function<void()> call) {
    engine().Schedule(this, seconds, std::move(call));
}
void Component::CancelInvokes() {
    engine().CancelScheduled(this);
}
RoutineHandle Component::StartRoutine(Routine routine) {
    return engine().StartRoutine(this, std::move(routine));
}
void Component::StopRoutine(const RoutineHandle& h) {
    engine().StopRoutine(h);
}
void Component::StopAllRoutines() {
    engine().StopRoutines(this);
}

// ---- GameObject -------------------------------------------------------------------------

GameObject::~GameObject() {
    // Children first, then own components in reverse order of attachment.
    children_.clear();
    while (!components_.empty()) components_.pop_back();
}

// Takes ownership and, on an active object, runs Awake and OnEnable before returning. On an
// inactive one both wait for RefreshActive.
Component* GameObject::AttachComponent(std::unique_ptr<Component> c) {
    Component* raw = c.get();
    raw->gameObject_ = this;
    components_.push_back(std::move(c));
    if (activeInHierarchy_) {
        raw->awoken_ = true;
        raw->Awake();
        // Awake may have disabled the component, deactivated the object, or switched the component
        // off and on, which already sent OnEnable. Each case is tested so that OnEnable is neither
        // wrong nor doubled.
        if (raw->enabled_ && activeInHierarchy_ && !raw->enableNotified_) {
            raw->enableNotified_ = true;
            engine_->OnComponentEnabled(raw);
            raw->OnEnable();
            engine_->QueueStart(raw);
        }
    }
    return raw;
}

namespace {
template <class T>
bool SameBits(const T& a, const T& b) {
    // Compares bytes, not values: 0 and -0 count as different, and a NaN matches itself, so it
    // does not force a rebuild at every read.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
uint64_t NextTransformStamp() {
    // One counter serves all objects, so a stamp is not reused by another object or a later pose.
    // It starts handing out at 1 because 0 means "not made yet".
    static uint64_t next = 0;
    return ++next;
}
}  // namespace

// The same operations in the same order as a walk up the parents would do, so a cached value is
// the very float a fresh one would be (replays and the state hash depend on it).
const GameObject::WorldCache& GameObject::Pose() const {
    WorldCache& w = world_;
    // The parent is brought up to date first, and so on up to the root. A moved grandparent thus
    // gives the parent a new stamp, which makes the comparison below fail here as well.
    const WorldCache* up = parent_ ? &parent_->Pose() : nullptr;
    const uint64_t parentStamp = up ? up->stamp : 0;
    if (w.stamp != 0 && w.parent == parent_ && w.parentStamp == parentStamp &&
        SameBits(w.localPosition, localPosition) && SameBits(w.localRotation, localRotation) &&
        SameBits(w.localScale, localScale))
        return w;
    w.localPosition = localPosition;
    w.localRotation = localRotation;
    w.localScale = localScale;
    w.parent = parent_;
    w.parentStamp = parentStamp;
    w.stamp = NextTransformStamp();
    // The matrix is built only when LocalToWorld asks for it; here it is just marked stale.
    w.hasMatrix = false;
    if (!up) {
        w.position = localPosition;
        w.rotation = localRotation;
        w.scale = localScale;
    } else {
        // Scale, then rotate, then move: under an unrotated parent at x = 10 with scale 2, a local
        // x of 1 lands at 10 + 2 * 1 = 12.
        w.position = up->position + up->rotation * Scale(up->scale, localPosition);
        w.rotation = up->rotation * localRotation;
        w.scale = Scale(up->scale, localScale);
    }
    return w;
}

void GameObject::WorldPose(Vec3& position, Quat& rotation, Vec3& scale) const {
    const WorldCache& w = Pose();
    position = w.position;
    rotation = w.rotation;
    scale = w.scale;
}

Mat4 GameObject::LocalToWorld() const {
    // Must come first: it clears hasMatrix if this object or an ancestor changed, otherwise an old
    // matrix would be returned.
    Pose();
    if (!world_.hasMatrix) {
        Mat4 local = Mat4::TRS(localPosition, localRotation, localScale);
        world_.matrix = parent_ ? parent_->LocalToWorld() * local : local;
        world_.hasMatrix = true;
    }
    return world_.matrix;
}

Vec3 GameObject::TransformPoint(Vec3 local) const {
    return LocalToWorld().MultiplyPoint(local);
}

void GameObject::SetPosition(Vec3 world) {
    if (!parent_) {
        localPosition = world;
        return;
    }
    // Undoes the steps of Pose in reverse: move, rotation, then scale. With the parent at x = 10
    // and scale 2, world x 12 gives (12 - 10) / 2 = 1.
    Vec3 rel = parent_->rotation().Inverse() * (world - parent_->position());
    Vec3 s = parent_->lossyScale();
    // An axis the parent scales to zero cannot be undone, so it gets 0 instead of a division by
    // zero.
    localPosition = {s.x != 0 ? rel.x / s.x : 0, s.y != 0 ? rel.y / s.y : 0,
                     s.z != 0 ? rel.z / s.z : 0};
}

void GameObject::SetRotation(Quat world) {
    localRotation = parent_ ? parent_->rotation().Inverse() * world : world;
}

void GameObject::LookAt(Vec3 target, Vec3 up) {
    Vec3 dir = target - position();
    // A target closer than about a millionth of a unit gives no usable direction, so the rotation
    // is kept.
    if (dir.LengthSq() < 1e-12f) return;
    SetRotation(Quat::LookRotation(dir, up));
}

std::string GameObject::Path() const {
    return parent_ ? parent_->Path() + "/" + name : name;
}

// Resolves one path part per call and hands the rest on. An empty path is the object itself, and
// ".." on an object without a parent gives null.
GameObject* GameObject::Find(std::string_view path) const {
    if (path.empty()) return const_cast<GameObject*>(this);
    size_t slash = path.find('/');
    std::string_view head = path.substr(0, slash);
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (head == ".") return Find(rest);
    if (head == "..") return parent_ ? parent_->Find(rest) : nullptr;
    for (auto& c : children_)
        if (c->name == head) {
            if (rest.empty()) return c.get();
            // Siblings may share a name. If the rest of the path is not found under this one, the
            // search goes on to the next, so "A/B" finds B under a second A.
            if (auto f = c->Find(rest)) return f;
        }
    return nullptr;
}

void GameObject::SetSceneRecursive(Scene* s) {
    scene_ = s;
    for (auto& c : children_) c->SetSceneRecursive(s);
}

void GameObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    activeSelf_ = active;
    // A root counts as having an active parent once it belongs to a scene; without a scene it
    // stays inactive.
    bool parentActive = parent_ ? parent_->activeInHierarchy_ : scene_ != nullptr;
    RefreshActive(parentActive);
}

void GameObject::RefreshActive(bool parentActive) {
    bool now = parentActive && activeSelf_;
    // Descendants depend on this object's state alone, so when it does not change the walk can
    // stop here.
    if (now == activeInHierarchy_) return;
    if (now) {
        // Enter: this object first, then its children.
        activeInHierarchy_ = true;
        // Indexed, with the size read again each time, because a handler may add components and
        // move the vector's storage. Those were already notified by AttachComponent, and the flags
        // keep this loop from repeating it.
        for (size_t i = 0; i < components_.size(); ++i) {
            Component* c = components_[i].get();
            if (!activeInHierarchy_) return;  // a handler deactivated us again
            if (!c->awoken_) {
                c->awoken_ = true;
                c->Awake();
            }
            if (c->enabled_ && activeInHierarchy_ && !c->enableNotified_) {
                c->enableNotified_ = true;
                engine_->OnComponentEnabled(c);
                c->OnEnable();
                if (!c->started_) engine_->QueueStart(c);
            }
        }
        for (size_t i = 0; i < children_.size(); ++i)
            if (activeInHierarchy_) children_[i]->RefreshActive(true);
    } else {
        // Exit: children first, then this object.
        for (size_t i = children_.size(); i-- > 0;) children_[i]->RefreshActive(false);
        // Cleared after the children are done but before our own handlers, so IsActiveAndEnabled
        // is already false inside OnDisable.
        activeInHierarchy_ = false;
        NotifyDisable();
    }
}

void GameObject::NotifyDisable() {
    for (size_t i = components_.size(); i-- > 0;) {
        Component* c = components_[i].get();
        // Done for disabled components too, since disabling one by SetEnabled does not stop its
        // routines.
        engine_->StopRoutines(c);  // routines end with their object's activity
        if (c->enableNotified_) {
            c->enableNotified_ = false;
            engine_->OnComponentDisabled(c);
            c->OnDisable();
        }
    }
}

void GameObject::SetParent(GameObject* newParent, bool worldPositionStays) {
    if (newParent == parent_) return;
    for (GameObject* p = newParent; p; p = p->parent_)
        if (p == this) return;  // never under our own descendant
    // The world values must be read before parent_ changes, as they are worked out through the old
    // parent.
    Vec3 worldPos = position();
    Quat worldRot = rotation();
    Vec3 worldScale = lossyScale();
    std::unique_ptr<GameObject> self;
    auto& siblings = parent_ ? parent_->children_ : scene_->roots_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == this) {
            // The owning pointer is taken out before its slot is erased; erasing first would
            // destroy this object.
            self = std::move(*it);
            siblings.erase(it);
            break;
        }
    parent_ = newParent;
    if (newParent) {
        SetSceneRecursive(newParent->scene_);
        newParent->children_.push_back(std::move(self));
    } else {
        scene_->roots_.push_back(std::move(self));
    }
    if (worldPositionStays) {
        // These setters work against the new parent, so they run after the move. Without them the
        // local values are kept and the object may jump in the world.
        SetPosition(worldPos);
        SetRotation(worldRot);
        // World scale 2 under a parent of scale 4 becomes local scale 0.5; a zero parent axis
        // gives 0.
        Vec3 ps = parent_ ? parent_->lossyScale() : Vec3::One();
        localScale = {ps.x ? worldScale.x / ps.x : 0, ps.y ? worldScale.y / ps.y : 0,
                      ps.z ? worldScale.z / ps.z : 0};
    }
    // Comes last, so handlers that run because the new parent's activity differs see the finished
    // hierarchy and transform.
    RefreshActive(parent_ ? parent_->activeInHierarchy_ : true);
}

}  // namespace hr
