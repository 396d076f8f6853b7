#pragma once
// Timed calls: a call after some game seconds, owned by a component. A call keeps its turn while
// its object is inactive and is dropped once its owner is destroyed; calls due together run in
// the order they were made.
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "platform/object.hpp"

namespace hr {

class Component;

class TimedCalls {
public:
    // Queues `call` for game time `due`; the number says when it was made.
    uint64_t Schedule(Component* owner, double due, std::function<void()> call);
    void Cancel(Component* owner);
    // Runs every call due by game time `now`, in due order.
    void RunDue(double now);

private:
    struct Timed {
        double due;
        uint64_t seq;
        std::weak_ptr<ObjectToken> owner;
        Component* ownerComponent;
        std::function<void()> call;
    };
    struct TimedLater {
        bool operator()(const Timed& a, const Timed& b) const {
            return a.due != b.due ? a.due > b.due : a.seq > b.seq;
        }
    };

    std::priority_queue<Timed, std::vector<Timed>, TimedLater> timed_;
    uint64_t seq_ = 0;
};

}  // namespace hr
