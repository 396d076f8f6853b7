// The engine's core: construction and teardown, the lists of enabled and starting components, the
// frame loop (Step) and destruction at the end of the frame.
#include "platform/engine.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/audio.hpp"
#include "platform/device_id.hpp"
#include "platform/input.hpp"
#include "platform/preferences.hpp"
#include "platform/tween.hpp"
#include "platform/url_opener.hpp"

namespace hr {

Engine* Engine::current_ = nullptr;

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      random_(options_.seed),
      prefs_(std::make_unique<Preferences>(options_.dataDir)),
      tweens_(std::make_unique<Tweens>()),
      input_(std::make_unique<Input>(*this)),
      activeScene_(std::make_unique<Scene>()),
      screenWidth_(options_.screenWidth),
      screenHeight_(options_.screenHeight),
      audio_(std::make_unique<Audio>(time_)),
      urlOpener_(std::make_unique<LogUrlOpener>()) {
    kept_.name = "DontDestroyOnLoad";
    current_ = this;
}

Engine::~Engine() {
    current_ = this;
    // Tear down like a scene unload so components see OnDisable/OnDestroy.
    UnloadScene();
    std::vector<std::unique_ptr<GameObject>> kept = std::move(kept_.roots_);
    for (auto& r : kept) {
        r->RefreshActive(false);
    }
    kept.clear();
    routines_.Clear();
    // What the teardown stored, and a burst still inside its quarter second, go with the game.
    prefs_->SaveIfDirty();
    if (current_ == this) current_ = nullptr;
}

// The outgoing store is saved before it is handed back, and the caller then owns it. prefs must
// not be null, as the end of each frame uses the store.
std::unique_ptr<Preferences> Engine::SwapPreferences(std::unique_ptr<Preferences> prefs) {
    prefs_->SaveIfDirty();
    std::swap(prefs_, prefs);
    return prefs;
}

float Engine::audioVolume() const {
    return audio_->volume();
}

void Engine::SetAudioVolume(float v) {
    audio_->SetVolume(v);
}

const std::string& Engine::deviceUniqueIdentifier() {
    if (deviceId_.empty())
        deviceId_ =
            options_.dataDir.empty() ? MakeDeviceId() : LoadOrCreateDeviceId(options_.dataDir);
    return deviceId_;
}

void Engine::SetUrlOpener(std::unique_ptr<UrlOpener> opener) {
    // A null opener brings the logging one back, so urlOpener_ is never left null; Step calls it
    // in each frame.
    urlOpener_ = opener ? std::move(opener) : std::make_unique<LogUrlOpener>();
}

// updateSlot_ is the component's index in enabled_, or -1 while it is not listed, which makes a
// second call do nothing and lets disabling find the entry without a search.
void Engine::OnComponentEnabled(Component* c) {
    if (c->updateSlot_ >= 0) return;
    c->updateSlot_ = int(enabled_.size());
    enabled_.push_back(c);
}

// The slot is nulled, not erased, because this may run inside a ForEachEnabled pass, whose indexes
// must stay valid; the sweep after the pass closes the gap.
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

// Start may queue further components, so the queue is moved out and run in batches until none is
// left. A component destroyed meanwhile comes back null from its Ref. startQueued_ is cleared
// before the active check so that a skipped component can be queued again; started_ is set before
// Start so that the component cannot be queued a second time from there.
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

// Calls f on started components. The count is taken first, so a component enabled during the pass
// is appended beyond it and waits for the next pass. The sweep then keeps the order and renumbers:
// A, null, C becomes A, C, with C's slot going from 2 to 1.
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

// Due times are in game time, so they stretch with the time scale and stand still at 0. At time
// 12.5 a call in 3 seconds is due at 15.5; a negative delay counts as 0.
uint64_t Engine::Schedule(Component* owner, double seconds, std::function<void()> call) {
    return timed_.Schedule(owner, time_.time + std::max(0.0, seconds), std::move(call));
}

void Engine::CancelScheduled(Component* owner) {
    timed_.Cancel(owner);
}

RoutineHandle Engine::StartRoutine(Component* owner, Routine routine) {
    return routines_.Start(owner, std::move(routine));
}

void Engine::StopRoutine(const RoutineHandle& h) {
    routines_.Stop(h);
}

void Engine::StopRoutines(Component* owner) {
    routines_.StopAll(owner);
}

// ---- Frame ------------------------------------------------------------------------------

void Engine::Dispatch(std::function<void()> f) {
    dispatched_.push_back(std::move(f));
}

void Engine::NotifyFocus(bool focused) {
    focusEvents_.push_back(focused);
}

void Engine::Step(double frameTime) {
    current_ = this;
    time_.frameCount++;
    time_.unscaledDeltaTime = frameTime;
    time_.deltaTime = frameTime * time_.timeScale;
    time_.time += time_.deltaTime;
    time_.realTime += frameTime;

    input_->DeliverQueued();
    // The list is taken whole, so a change reported by a handler waits for the next frame. One
    // loss of focus marks the frame even if the focus came back within it.
    for (bool f : std::exchange(focusEvents_, {})) {
        ForEachEnabled([f](Component* c) { c->OnApplicationFocus(f); });
        backgrounded_ |= !f;
    }
    RunPendingStarts();

    fixedAccumulator_ += time_.deltaTime;
    int steps = 0;
    // The small tolerance lets a sum that rounding left just under a step still count. From an
    // empty accumulator, 0.05 game seconds give two steps of 0.02 and leave 0.01 for the next
    // frame.
    while (fixedAccumulator_ + 1e-9 >= time_.fixedDeltaTime && steps < 10) {
        fixedAccumulator_ -= time_.fixedDeltaTime;
        ++steps;
        time_.fixedTime += time_.fixedDeltaTime;
        time_.fixedStepCount++;
        time_.inFixedStep = true;
        ForEachEnabled([](Component* c) { c->FixedUpdate(); });
        // By index: a system may be added while systems run (installed on first use).
        for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->FixedStep(time_.fixedDeltaTime);
        routines_.ResumeReady(true);
        time_.inFixedStep = false;
        RunPendingStarts();
    }
    // With steps of 0.02, a frame of 0.5 game seconds runs ten steps, 0.2 seconds, and loses the
    // other 0.3.
    if (steps == 10) fixedAccumulator_ = 0;  // a very long frame drops the backlog

    RunPendingStarts();
    ForEachEnabled([](Component* c) { c->Update(); });
    timed_.RunDue(time_.time);
    routines_.ResumeReady(false);
    tweens_->Update(time_.deltaTime);
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->Update(time_.deltaTime);
    ForEachEnabled([](Component* c) { c->LateUpdate(); });
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->DeliverCompletions();
    for (const std::string& url : urlOpener_->TakeNotOpened()) linkNotOpened_.Raise(url);
    // Calls dispatched by these calls land in the emptied list and run in the next frame, so the
    // loop cannot feed itself.
    for (auto& f : std::exchange(dispatched_, {})) f();
    EndOfFrame();
    // Work that must not run inside a frame (a watched run starts with a scene of its own).
    for (auto& work : std::exchange(afterFrame_, {})) work();
}

// ---- Destruction at the end of the frame -------------------------------------------------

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
    // No flag guards against duplicates here: once the first entry has freed the component, the
    // second Ref is null and EndOfFrame skips it.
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
            // Ownership is taken out before the erase, so the destructor runs when the sibling
            // list is whole again.
            std::unique_ptr<GameObject> doomed = std::move(*it);
            siblings.erase(it);
            doomed.reset();
            break;
        }
}

void Engine::EndOfFrame() {
    // OnDisable and OnDestroy may ask for more destruction, so both queues are drained until they
    // stay empty, before a scene load begins.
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
        // Cleared before loading, so a load queued while the scene is being built is kept for the
        // end of the next frame.
        pendingLoad_.reset();
        LoadSceneNow(index);
    }
    // A game that goes to the background may be ended there without another frame.
    if (std::exchange(backgrounded_, false))
        prefs_->SaveIfDirty();
    else
        prefs_->SaveIfDue(time_.realTime);
}

}  // namespace hr
