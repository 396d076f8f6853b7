/*
 * Builds the waits that a routine hands over at co_await. Each function only fills in a Wait; the
 * awaiter stores it in the routine's state, and RoutineRunner::ResumeReady later decides from it
 * when to resume.
 */
#include "platform/routine.hpp"

#include <stdexcept>

#include "platform/engine.hpp"
#include "platform/log.hpp"

namespace hr {

void Routine::promise_type::unhandled_exception() {
    try {
        // Rethrown only to learn its type; the exception ends here and the routine then counts as
        // finished.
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
    // The deadline is fixed when the wait is made: WaitSeconds(2) at game time 10.5 stores 12.5.
    // With no current engine the clock counts as 0.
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

}  // namespace hr
