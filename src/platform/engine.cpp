#include "platform/engine.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "platform/scene_data.hpp"
#include "platform/tween.hpp"

namespace hr {

using json = nlohmann::json;

namespace {
Engine* g_current = nullptr;
}

Engine* Engine::Current() {
    return g_current;
}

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
    if (!gameObject_ || !gameObject_->activeInHierarchy()) return;
    if (enabled) {
        enableNotified_ = true;
        engine().OnComponentEnabled(this);
        OnEnable();
        if (!started_) engine().QueueStart(this);
    } else if (enableNotified_) {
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

Component* GameObject::AttachComponent(std::unique_ptr<Component> c) {
    Component* raw = c.get();
    raw->gameObject_ = this;
    components_.push_back(std::move(c));
    if (activeInHierarchy_) {
        raw->awoken_ = true;
        raw->Awake();
        if (raw->enabled_ && activeInHierarchy_ && !raw->enableNotified_) {
            raw->enableNotified_ = true;
            engine_->OnComponentEnabled(raw);
            raw->OnEnable();
            engine_->QueueStart(raw);
        }
    }
    return raw;
}

void GameObject::WorldPose(Vec3& position, Quat& rotation, Vec3& scale) const {
    if (!parent_) {
        position = localPosition;
        rotation = localRotation;
        scale = localScale;
        return;
    }
    Vec3 pp, ps;
    Quat pr;
    parent_->WorldPose(pp, pr, ps);
    position = pp + pr * Scale(ps, localPosition);
    rotation = pr * localRotation;
    scale = Scale(ps, localScale);
}

Mat4 GameObject::LocalToWorld() const {
    Mat4 local = Mat4::TRS(localPosition, localRotation, localScale);
    return parent_ ? parent_->LocalToWorld() * local : local;
}

Vec3 GameObject::position() const {
    if (!parent_) return localPosition;
    Vec3 p, s;
    Quat r;
    parent_->WorldPose(p, r, s);
    return p + r * Scale(s, localPosition);
}

Quat GameObject::rotation() const {
    return parent_ ? parent_->rotation() * localRotation : localRotation;
}

Vec3 GameObject::lossyScale() const {
    return parent_ ? Scale(parent_->lossyScale(), localScale) : localScale;
}

Vec3 GameObject::TransformPoint(Vec3 local) const {
    return LocalToWorld().MultiplyPoint(local);
}

void GameObject::SetPosition(Vec3 world) {
    if (!parent_) {
        localPosition = world;
        return;
    }
    Vec3 rel = parent_->rotation().Inverse() * (world - parent_->position());
    Vec3 s = parent_->lossyScale();
    localPosition = {s.x != 0 ? rel.x / s.x : 0, s.y != 0 ? rel.y / s.y : 0,
                     s.z != 0 ? rel.z / s.z : 0};
}

void GameObject::SetRotation(Quat world) {
    localRotation = parent_ ? parent_->rotation().Inverse() * world : world;
}

void GameObject::LookAt(Vec3 target, Vec3 up) {
    Vec3 dir = target - position();
    if (dir.LengthSq() < 1e-12f) return;
    SetRotation(Quat::LookRotation(dir, up));
}

std::string GameObject::Path() const {
    return parent_ ? parent_->Path() + "/" + name : name;
}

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
    bool parentActive = parent_ ? parent_->activeInHierarchy_ : scene_ != nullptr;
    RefreshActive(parentActive);
}

void GameObject::RefreshActive(bool parentActive) {
    bool now = parentActive && activeSelf_;
    if (now == activeInHierarchy_) return;
    if (now) {
        // Enter: this object first, then its children.
        activeInHierarchy_ = true;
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
        activeInHierarchy_ = false;
        NotifyDisable();
    }
}

void GameObject::NotifyDisable() {
    for (size_t i = components_.size(); i-- > 0;) {
        Component* c = components_[i].get();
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
    Vec3 worldPos = position();
    Quat worldRot = rotation();
    Vec3 worldScale = lossyScale();
    std::unique_ptr<GameObject> self;
    auto& siblings = parent_ ? parent_->children_ : scene_->roots_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == this) {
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
        SetPosition(worldPos);
        SetRotation(worldRot);
        Vec3 ps = parent_ ? parent_->lossyScale() : Vec3::One();
        localScale = {ps.x ? worldScale.x / ps.x : 0, ps.y ? worldScale.y / ps.y : 0,
                      ps.z ? worldScale.z / ps.z : 0};
    }
    RefreshActive(parent_ ? parent_->activeInHierarchy_ : true);
}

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

// ---- Registry ---------------------------------------------------------------------------

std::unique_ptr<Component> ComponentRegistry::Create(const std::string& type) const {
    auto it = factories_.find(type);
    return it == factories_.end() ? nullptr : it->second();
}

// ---- Engine -----------------------------------------------------------------------------

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      random_(options_.seed),
      prefs_(std::make_unique<Preferences>(options_.dataDir)),
      tweens_(std::make_unique<Tweens>()),
      input_(std::make_unique<Input>(*this)),
      activeScene_(std::make_unique<Scene>()),
      screenWidth_(options_.screenWidth),
      screenHeight_(options_.screenHeight) {
    kept_.name = "DontDestroyOnLoad";
    g_current = this;
}

Engine::~Engine() {
    g_current = this;
    // Tear down like a scene unload so components see OnDisable/OnDestroy.
    UnloadScene();
    std::vector<std::unique_ptr<GameObject>> kept = std::move(kept_.roots_);
    for (auto& r : kept) {
        r->RefreshActive(false);
    }
    kept.clear();
    routines_.clear();
    if (g_current == this) g_current = nullptr;
}

void Engine::OnComponentEnabled(Component* c) {
    if (c->updateSlot_ >= 0) return;
    c->updateSlot_ = int(enabled_.size());
    enabled_.push_back(c);
}

void Engine::OnComponentDisabled(Component* c) {
    if (c->updateSlot_ < 0) return;
    enabled_[size_t(c->updateSlot_)] = nullptr;
    c->updateSlot_ = -1;
    enabledDirty_ = true;
}

void Engine::QueueStart(Component* c) {
    if (c->started_ || c->startQueued_) return;
    c->startQueued_ = true;
    pendingStarts_.emplace_back(c);
}

void Engine::RunPendingStarts() {
    while (!pendingStarts_.empty()) {
        auto batch = std::move(pendingStarts_);
        pendingStarts_.clear();
        for (auto& ref : batch) {
            Component* c = ref.Get();
            if (!c) continue;
            c->startQueued_ = false;
            if (c->started_) continue;
            if (!c->IsActiveAndEnabled()) continue;  // starts when next enabled
            c->started_ = true;
            c->Start();
        }
    }
}

template <class F>
void Engine::ForEachEnabled(F&& f) {
    size_t count = enabled_.size();
    for (size_t i = 0; i < count; ++i) {
        Component* c = enabled_[i];
        if (c && c->started_) f(c);
    }
    if (enabledDirty_) {
        size_t w = 0;
        for (size_t i = 0; i < enabled_.size(); ++i) {
            Component* c = enabled_[i];
            if (!c) continue;
            c->updateSlot_ = int(w);
            enabled_[w++] = c;
        }
        enabled_.resize(w);
        enabledDirty_ = false;
    }
}

uint64_t Engine::Schedule(Component* owner, double seconds, std::function<void()> call) {
    Timed t{time_.time + std::max(0.0, seconds), ++timedSeq_,
            owner ? std::weak_ptr<ObjectToken>(owner->Token()) : std::weak_ptr<ObjectToken>(),
            owner, std::move(call)};
    timed_.push(std::move(t));
    return timedSeq_;
}

void Engine::CancelScheduled(Component* owner) {
    std::vector<Timed> keep;
    while (!timed_.empty()) {
        Timed t = timed_.top();
        timed_.pop();
        if (t.ownerComponent != owner) keep.push_back(std::move(t));
    }
    for (auto& t : keep) timed_.push(std::move(t));
}

void Engine::RunTimedCalls() {
    // Calls scheduled while this runs with zero delay wait for the next frame.
    uint64_t lastSeq = timedSeq_;
    std::vector<Timed> later;
    while (!timed_.empty() && timed_.top().due <= time_.time + 1e-9) {
        Timed t = timed_.top();
        timed_.pop();
        if (t.seq > lastSeq) {
            later.push_back(std::move(t));
            continue;
        }
        if (t.ownerComponent) {
            auto tok = t.owner.lock();
            if (!tok || !tok->object) continue;  // owner destroyed: the call is cancelled
        }
        t.call();
    }
    for (auto& t : later) timed_.push(std::move(t));
}

// ---- Routines ---------------------------------------------------------------------------

void Routine::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        LogError("routine failed: ", e.what());
    } catch (...) {
        LogError("routine failed");
    }
}

namespace {
detail::WaitAwaiter MakeWait(WaitKind kind, double until) {
    Wait w;
    w.kind = kind;
    w.until = until;
    return {std::move(w)};
}
}  // namespace

detail::WaitAwaiter WaitSeconds(double s) {
    Engine* e = Engine::Current();
    return MakeWait(WaitKind::GameSeconds, (e ? e->time().time : 0) + s);
}
detail::WaitAwaiter WaitRealSeconds(double s) {
    Engine* e = Engine::Current();
    return MakeWait(WaitKind::RealSeconds, (e ? e->time().realTime : 0) + s);
}
detail::WaitAwaiter NextFrame() {
    return MakeWait(WaitKind::NextFrame, 0);
}
detail::WaitAwaiter NextFixedStep() {
    return MakeWait(WaitKind::FixedStep, 0);
}
detail::WaitAwaiter WaitFor(const RoutineHandle& other) {
    Wait w;
    w.kind = WaitKind::Routine;
    w.routine = other.State();
    return {std::move(w)};
}
detail::WaitAwaiter WaitUntilSet(std::shared_ptr<bool> flag) {
    Wait w;
    w.kind = WaitKind::Flag;
    w.flag = std::move(flag);
    return {std::move(w)};
}

RoutineHandle Engine::StartRoutine(Component* owner, Routine routine) {
    auto state = std::make_shared<RoutineState>();
    state->handle = routine.Release();
    if (!state->handle) return {};
    state->handle.promise().state = state.get();
    state->owner = owner->Token();
    state->ownerComponent = owner;
    if (!owner->gameObject() || !owner->gameObject()->activeInHierarchy()) {
        // Like starting a routine on an inactive object: it never runs.
        state->handle.destroy();
        state->handle = {};
        state->done = true;
        return RoutineHandle(state);
    }
    routines_.push_back(state);
    Resume(state);
    return RoutineHandle(state);
}

void Engine::Resume(const std::shared_ptr<RoutineState>& r) {
    if (r->done || r->killed || !r->handle) return;
    r->wait = {};
    r->lastResumeFrame = time_.frameCount;
    r->running = true;
    Engine* prev = g_current;
    g_current = this;
    r->handle.resume();
    g_current = prev;
    r->running = false;
    if (r->handle.done()) r->done = true;
    if (r->done || r->killed) {
        r->handle.destroy();
        r->handle = {};
        r->done = true;
    }
}

void Engine::StopRoutine(const RoutineHandle& h) {
    auto s = h.State().lock();
    if (!s || s->done) return;
    s->killed = true;
    if (!s->running && s->handle) {
        s->handle.destroy();
        s->handle = {};
        s->done = true;
    }
}

void Engine::StopRoutines(Component* owner) {
    for (auto& r : routines_)
        if (r->ownerComponent == owner && !r->done) StopRoutine(RoutineHandle(r));
}

void Engine::ResumeRoutines(bool fixedPhase) {
    size_t count = routines_.size();
    for (size_t i = 0; i < count; ++i) {
        auto r = routines_[i];
        if (r->done || r->killed) continue;
        auto tok = r->owner.lock();
        if (!tok || !tok->object) {
            StopRoutine(RoutineHandle(r));
            continue;
        }
        if (r->lastResumeFrame == time_.frameCount && !fixedPhase) continue;  // one step a frame
        const Wait& w = r->wait;
        bool ready = false;
        switch (w.kind) {
            case WaitKind::FixedStep:
                ready = fixedPhase;
                break;
            case WaitKind::None:
            case WaitKind::NextFrame:
                ready = !fixedPhase;
                break;
            case WaitKind::GameSeconds:
                ready = !fixedPhase && time_.time + 1e-9 >= w.until;
                break;
            case WaitKind::RealSeconds:
                ready = !fixedPhase && time_.realTime + 1e-9 >= w.until;
                break;
            case WaitKind::Routine: {
                auto other = w.routine.lock();
                ready = !fixedPhase && (!other || other->done);
                break;
            }
            case WaitKind::Flag:
                ready = !fixedPhase && (!w.flag || *w.flag);
                break;
        }
        if (ready) Resume(r);
    }
    std::erase_if(routines_, [](const std::shared_ptr<RoutineState>& r) { return r->done; });
}

// ---- Frame ------------------------------------------------------------------------------

void Engine::Dispatch(std::function<void()> f) {
    dispatched_.push_back(std::move(f));
}

void Engine::NotifyFocus(bool focused) {
    focusEvents_.push_back(focused);
}

void Engine::Step(double frameTime) {
    g_current = this;
    time_.frameCount++;
    time_.unscaledDeltaTime = frameTime;
    time_.deltaTime = frameTime * time_.timeScale;
    time_.time += time_.deltaTime;
    time_.realTime += frameTime;

    input_->DeliverQueued();
    for (bool f : std::exchange(focusEvents_, {}))
        ForEachEnabled([f](Component* c) { c->OnApplicationFocus(f); });
    RunPendingStarts();

    fixedAccumulator_ += time_.deltaTime;
    int steps = 0;
    while (fixedAccumulator_ + 1e-9 >= time_.fixedDeltaTime && steps < 10) {
        fixedAccumulator_ -= time_.fixedDeltaTime;
        ++steps;
        time_.fixedTime += time_.fixedDeltaTime;
        time_.fixedStepCount++;
        time_.inFixedStep = true;
        ForEachEnabled([](Component* c) { c->FixedUpdate(); });
        // By index: a system may be added while systems run (installed on first use).
        for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->FixedStep(time_.fixedDeltaTime);
        ResumeRoutines(true);
        time_.inFixedStep = false;
        RunPendingStarts();
    }
    if (steps == 10) fixedAccumulator_ = 0;  // a very long frame drops the backlog

    RunPendingStarts();
    ForEachEnabled([](Component* c) { c->Update(); });
    RunTimedCalls();
    ResumeRoutines(false);
    tweens_->Update(time_.deltaTime);
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->Update(time_.deltaTime);
    ForEachEnabled([](Component* c) { c->LateUpdate(); });
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->DeliverCompletions();
    for (auto& f : std::exchange(dispatched_, {})) f();
    EndOfFrame();
}

// ---- Destruction and scenes -------------------------------------------------------------

void Engine::Destroy(GameObject* object, double delay) {
    if (!object) return;
    if (delay > 0) {
        Ref<GameObject> ref(object);
        Schedule(nullptr, delay, [this, ref] {
            if (ref) Destroy(ref.Get());
        });
        return;
    }
    if (object->destroyQueued_) return;
    object->destroyQueued_ = true;
    destroyQueue_.emplace_back(object);
}

void Engine::Destroy(Component* component) {
    if (component) componentDestroyQueue_.emplace_back(component);
}

void Engine::DestroyNow(GameObject* object) {
    object->RefreshActive(false);  // OnDisable, children first
    // OnDestroy, children first, for components that were awoken.
    std::function<void(GameObject*)> notify = [&](GameObject* o) {
        for (auto& ch : o->children_) notify(ch.get());
        for (size_t i = o->components_.size(); i-- > 0;) {
            Component* c = o->components_[i].get();
            StopRoutines(c);
            if (c->awoken_) c->OnDestroy();
        }
    };
    notify(object);
    auto& siblings = object->parent_ ? object->parent_->children_
                                     : (object->scene_ ? object->scene_->roots_ : kept_.roots_);
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == object) {
            std::unique_ptr<GameObject> doomed = std::move(*it);
            siblings.erase(it);
            doomed.reset();
            break;
        }
}

void Engine::EndOfFrame() {
    while (!destroyQueue_.empty() || !componentDestroyQueue_.empty()) {
        for (auto& ref : std::exchange(componentDestroyQueue_, {})) {
            Component* c = ref.Get();
            if (!c) continue;
            GameObject* o = c->gameObject();
            if (c->enableNotified_) {
                c->enableNotified_ = false;
                OnComponentDisabled(c);
                c->OnDisable();
            }
            StopRoutines(c);
            if (c->awoken_) c->OnDestroy();
            std::erase_if(o->components_, [c](auto& p) { return p.get() == c; });
        }
        for (auto& ref : std::exchange(destroyQueue_, {}))
            if (GameObject* o = ref.Get()) DestroyNow(o);
    }
    if (pendingLoad_) {
        int index = *pendingLoad_;
        pendingLoad_.reset();
        LoadSceneNow(index);
    }
    prefs_->SaveIfDirty();
}

void Engine::LoadScene(int buildIndex) {
    if (buildIndex < 0 || size_t(buildIndex) >= sceneList_.size()) {
        LogError("scene index ", buildIndex, " is not in the scene list");
        return;
    }
    pendingLoad_ = buildIndex;
}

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
        if (i >= roots.size()) continue;
        GameObject* r = roots[i].get();
        DestroyNow(r);
    }
    // Timed calls owned by unloaded components are dropped when due (their owners are gone).
}

bool Engine::LoadSceneNow(int buildIndex) {
    g_current = this;
    if (buildIndex < 0 || size_t(buildIndex) >= sceneList_.size()) {
        LogError("scene index ", buildIndex, " is not in the scene list");
        return false;
    }
    return BuildSceneFromFile(buildIndex);
}

bool Engine::BuildSceneFromFile(int buildIndex) {
    const SceneEntry& entry = sceneList_[size_t(buildIndex)];
    json data;
    std::string error;
    if (!LoadSceneData(options_.assetsDir, entry.file, data, error)) {
        LogError("scene '", entry.name, "' could not be read: ", error);
        return false;
    }
    std::vector<std::string> errors;
    BuildScene(data, entry.name, buildIndex, &errors);
    for (auto& e : errors) LogError("scene '", entry.name, "': ", e);
    return true;
}

Scene& Engine::BuildScene(const json& data, const std::string& name, int buildIndex,
                          std::vector<std::string>* errors) {
    g_current = this;
    UnloadScene();
    activeScene_ = std::make_unique<Scene>();
    activeScene_->name = name;
    activeScene_->buildIndex = buildIndex;
    ++sceneLoadCount_;
    BuildSceneObjects(*this, *activeScene_, data, errors);
    // Activation: roots in order, parents before children. A root that a handler keeps across
    // loads leaves the list meanwhile; walking a copy keeps the next root from being skipped.
    std::vector<Ref<GameObject>> roots;
    for (auto& r : activeScene_->roots_) roots.emplace_back(r.get());
    for (auto& root : roots)
        if (GameObject* o = root.Get()) o->RefreshActive(true);
    return *activeScene_;
}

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
    object->SetSceneRecursive(&kept_);
}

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

GameObject* Engine::Find(std::string_view path) const {
    if (activeScene_)
        if (auto o = activeScene_->Find(path)) return o;
    return kept_.Find(path);
}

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
    return hr::DumpScene(activeScene_ ? *activeScene_ : kept_);
}

}  // namespace hr
