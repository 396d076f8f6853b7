#pragma once
// Typed multicast events. Subscribe returns a Subscription that detaches when reset or destroyed.
// A handler may subscribe or unsubscribe anything (itself included) while the event is raised:
// handlers removed during a raise are not called afterwards; handlers added during it wait for
// the next raise. Copying an event (cloning a component) gives an event with no subscribers.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hr {

namespace detail {
struct EventStateBase {
    virtual ~EventStateBase() = default;
    virtual void Remove(uint64_t id) = 0;
};
}  // namespace detail

class Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::EventStateBase> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            Reset();
            state_ = std::move(o.state_);
            id_ = o.id_;
            o.id_ = 0;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Reset(); }

    void Reset() {
        if (id_ != 0)
            if (auto s = state_.lock()) s->Remove(id_);
        state_.reset();
        id_ = 0;
    }
    bool Active() const { return id_ != 0 && !state_.expired(); }

private:
    std::weak_ptr<detail::EventStateBase> state_;
    uint64_t id_ = 0;
};

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() : state_(std::make_shared<State>()) {}
    Event(const Event&) : Event() {}
    Event& operator=(const Event&) { return *this; }

    [[nodiscard]] Subscription Subscribe(Handler handler) {
        uint64_t id = ++state_->nextId;
        state_->slots.push_back({id, std::move(handler)});
        return Subscription(state_, id);
    }

    void Raise(Args... args) {
        // Keep the state alive even if a handler destroys the event's owner.
        std::shared_ptr<State> keep = state_;
        keep->depth++;
        size_t count = keep->slots.size();
        for (size_t i = 0; i < count && i < keep->slots.size(); ++i) {
            if (keep->slots[i].id == 0) continue;
            Handler h = keep->slots[i].handler;  // the slot may be cleared while h runs
            h(args...);
        }
        if (--keep->depth == 0 && keep->dirty) {
            std::erase_if(keep->slots, [](const Slot& s) { return s.id == 0; });
            keep->dirty = false;
        }
    }

    size_t SubscriberCount() const {
        size_t n = 0;
        for (auto& s : state_->slots) n += s.id != 0;
        return n;
    }

private:
    struct Slot {
        uint64_t id;
        Handler handler;
    };
    struct State : detail::EventStateBase {
        std::vector<Slot> slots;
        uint64_t nextId = 0;
        int depth = 0;
        bool dirty = false;
        void Remove(uint64_t id) override {
            for (auto& s : slots)
                if (s.id == id) {
                    s.id = 0;
                    if (depth > 0) {
                        dirty = true;
                    }
                }
            if (depth == 0) std::erase_if(slots, [](const Slot& s) { return s.id == 0; });
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace hr
