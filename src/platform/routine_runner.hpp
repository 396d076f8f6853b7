#pragma once
// The engine's running routines: started on a component, resumed in the frame loop once their
// wait is over (at most once a frame, fixed-step waits in the fixed step), ended when their
// owner goes away or they are stopped. See routine.hpp for writing one.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/routine.hpp"

namespace hr {

class Engine;

class RoutineRunner {
public:
    explicit RoutineRunner(Engine& engine) : engine_(engine) {}

    // Runs the routine at once up to its first wait; on an inactive object it never runs.
    RoutineHandle Start(Component* owner, Routine routine);
    void Stop(const RoutineHandle& handle);
    void StopAll(Component* owner);
    // Resumes the routines whose wait is over: fixed-step waits in the fixed phase, every other
    // wait in the frame phase.
    void ResumeReady(bool fixedPhase);
    size_t count() const { return routines_.size(); }
    void Clear() { routines_.clear(); }

private:
    void Resume(const std::shared_ptr<RoutineState>& r);

    Engine& engine_;
    std::vector<std::shared_ptr<RoutineState>> routines_;
};

}  // namespace hr
