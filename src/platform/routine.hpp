#pragma once
// Routines: C++20 coroutines owned by a component. A routine runs at once up to its first wait
// when started, then resumes in the frame loop once its wait is over. It ends when its
// component's object is deactivated or destroyed. Rules: routines are member functions or free
// functions with value parameters; never capturing lambdas, never reference parameters; after
// every co_await, re-check anything the routine does not own.
#include "platform/compat/coroutine.hpp"
#include <cstdint>
#include <exception>
#include <memory>

namespace hr {

class Component;

enum class WaitKind { None, GameSeconds, RealSeconds, NextFrame, FixedStep, Routine, Flag };

struct RoutineState;

struct Wait {
    WaitKind kind = WaitKind::None;
    double until = 0;                     // game or real time to resume at
    std::weak_ptr<RoutineState> routine;  // the routine waited for
    std::shared_ptr<bool> flag;           // set true by whoever completes the wait
};

class Routine {
public:
    struct promise_type {
        RoutineState* state = nullptr;
        Routine get_return_object() {
            return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : handle_(h) {}
    Routine(Routine&& o) noexcept : handle_(o.handle_) { o.handle_ = {}; }
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (handle_) handle_.destroy();
            handle_ = o.handle_;
            o.handle_ = {};
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    ~Routine() {
        if (handle_) handle_.destroy();
    }
    Handle Release() {
        Handle h = handle_;
        handle_ = {};
        return h;
    }

private:
    Handle handle_;
};

struct RoutineState {
    Routine::Handle handle;
    std::weak_ptr<struct ObjectToken> owner;
    Component* ownerComponent = nullptr;
    Wait wait;
    uint64_t lastResumeFrame = UINT64_MAX;
    bool done = false;
    bool running = false;
    bool killed = false;
};

// What StartRoutine gives back: says whether the routine still runs, and stops it.
class RoutineHandle {
public:
    RoutineHandle() = default;
    explicit RoutineHandle(std::weak_ptr<RoutineState> s) : state_(std::move(s)) {}
    bool Running() const {
        auto s = state_.lock();
        return s && !s->done && !s->killed;
    }
    const std::weak_ptr<RoutineState>& State() const { return state_; }

private:
    std::weak_ptr<RoutineState> state_;
};

namespace detail {
struct WaitAwaiter {
    Wait wait;
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        h.promise().state->wait = std::move(wait);
    }
    void await_resume() const noexcept {}
};
// Resolved by the engine at suspension: waits are expressed relative to the current clock.
struct RelativeWait {
    WaitKind kind;
    double seconds;
};
}  // namespace detail

// Waits measured from the moment of the co_await; resumed at the first frame at or after it.
detail::WaitAwaiter WaitSeconds(double gameSeconds);
detail::WaitAwaiter WaitRealSeconds(double realSeconds);
detail::WaitAwaiter NextFrame();
detail::WaitAwaiter NextFixedStep();
detail::WaitAwaiter WaitFor(const RoutineHandle& other);
// Resumes once *flag is true (web requests and other completions set it).
detail::WaitAwaiter WaitUntilSet(std::shared_ptr<bool> flag);

}  // namespace hr
