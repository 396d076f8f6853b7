/*
 * Starts, resumes and ends coroutines. Start takes over the coroutine handle and runs it up to its
 * first wait, ResumeReady walks the list and resumes those whose wait is over, and Stop ends one
 * early. Whichever of Start, Resume or Stop destroys a coroutine frame also empties the handle and
 * sets done; ResumeReady later drops the finished entries.
 */
#include "platform/routine_runner.hpp"

#include <algorithm>
#include <utility>

#include "platform/component.hpp"
#include "platform/engine.hpp"

namespace hr {

RoutineHandle RoutineRunner::Start(Component* owner, Routine routine) {
    auto state = std::make_shared<RoutineState>();
    state->handle = routine.Release();
    if (!state->handle) return {};
    // await_suspend stores the wait through this pointer, so it must be set before the first
    // resume.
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

void RoutineRunner::Resume(const std::shared_ptr<RoutineState>& r) {
    if (r->done || r->killed || !r->handle) return;
    r->wait = {};
    r->lastResumeFrame = engine_.time().frameCount;
    r->running = true;
    // Waits made inside the routine read this engine's clocks.
    Engine* prev = std::exchange(Engine::current_, &engine_);
    r->handle.resume();
    Engine::current_ = prev;
    r->running = false;
    if (r->handle.done()) r->done = true;
    if (r->done || r->killed) {
        r->handle.destroy();
        r->handle = {};
        r->done = true;
    }
}

void RoutineRunner::Stop(const RoutineHandle& h) {
    auto s = h.State().lock();
    if (!s || s->done) return;
    s->killed = true;
    // A routine that stops itself is still on the call stack, and destroying a coroutine that is
    // not suspended is undefined. It is only marked here, and Resume destroys it once it suspends.
    if (!s->running && s->handle) {
        s->handle.destroy();
        s->handle = {};
        s->done = true;
    }
}

void RoutineRunner::StopAll(Component* owner) {
    for (auto& r : routines_)
        if (r->ownerComponent == owner && !r->done) Stop(RoutineHandle(r));
}

void RoutineRunner::ResumeReady(bool fixedPhase) {
    const Time& time = engine_.time();
    // A resumed routine may start others, which are appended to the list. Fixing the count leaves
    // those for the next pass, and the index and the copied pointer stay good when the vector
    // reallocates.
    size_t count = routines_.size();
    for (size_t i = 0; i < count; ++i) {
        auto r = routines_[i];
        if (r->done || r->killed) continue;
        auto tok = r->owner.lock();
        if (!tok || !tok->object) {
            Stop(RoutineHandle(r));
            continue;
        }
        if (r->lastResumeFrame == time.frameCount && !fixedPhase) continue;  // one step a frame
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
                // The small slack absorbs rounding: ten additions of 0.1 give 0.9999999999999999,
                // which still reaches 1.
                ready = !fixedPhase && time.time + 1e-9 >= w.until;
                break;
            case WaitKind::RealSeconds:
                ready = !fixedPhase && time.realTime + 1e-9 >= w.until;
                break;
            case WaitKind::Routine: {
                // A routine whose state is gone, or an empty handle, counts as finished.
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

}  // namespace hr
