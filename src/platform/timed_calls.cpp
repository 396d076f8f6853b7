/*
 * Keeps calls in a heap ordered by due time and then by a rising number, so the top is the next
 * one to run. RunDue pops until the top lies in the future; Cancel empties the heap and refills it
 * without the owner's calls, since a priority queue cannot drop one from its middle.
 */
#include "platform/timed_calls.hpp"

#include "platform/component.hpp"

namespace hr {

uint64_t TimedCalls::Schedule(Component* owner, double due, std::function<void()> call) {
    Timed t{due, ++seq_,
            owner ? std::weak_ptr<ObjectToken>(owner->Token()) : std::weak_ptr<ObjectToken>(),
            owner, std::move(call)};
    timed_.push(std::move(t));
    return seq_;
}

void TimedCalls::Cancel(Component* owner) {
    std::vector<Timed> keep;
    while (!timed_.empty()) {
        Timed t = timed_.top();
        timed_.pop();
        if (t.ownerComponent != owner) keep.push_back(std::move(t));
    }
    for (auto& t : keep) timed_.push(std::move(t));
}

void TimedCalls::RunDue(double now) {
    // Calls scheduled while this runs with zero delay wait for the next frame.
    uint64_t lastSeq = seq_;
    std::vector<Timed> later;
    while (!timed_.empty() && timed_.top().due <= now + 1e-9) {
        Timed t = timed_.top();
        timed_.pop();
        // Set aside rather than pushed back at once, or the loop would meet the same call again
        // and never end.
        if (t.seq > lastSeq) {
            later.push_back(std::move(t));
            continue;
        }
        // A call made without an owner skips this check.
        if (t.ownerComponent) {
            auto tok = t.owner.lock();
            if (!tok || !tok->object) continue;  // owner destroyed: the call is cancelled
        }
        t.call();
    }
    for (auto& t : later) timed_.push(std::move(t));
}

}  // namespace hr
