/*
 * Keeps track of which named state plays and how far it has run, counted in loops. Awake picks the
 * entry state, Play switches and restarts the count, and Update advances it.
 */
#include "platform/animation.hpp"

#include <algorithm>

#include "platform/engine.hpp"
#include "platform/log.hpp"

namespace hr {

void Animator::Serialize(Archive& a) {
    a("states", states);
    a("lengths", lengths);
    a("speed", speed);
}

void Animator::Awake() {
    // A state chosen by Play before Awake is kept.
    if (current_.empty() && !states.empty()) current_ = states.front();
}

bool Animator::HasState(std::string_view state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool Animator::Play(std::string_view state) {
    if (!HasState(state)) {
        LogWarning("Animator on '", gameObject() ? gameObject()->Path() : std::string("?"),
                   "': no state '", state, "'; stays in '", current_, "'");
        return false;
    }
    if (current_ == state) return true;
    current_ = std::string(state);
    normalizedTime_ = 0;
    return true;
}

bool Animator::GetBool(const std::string& name) const {
    auto it = bools_.find(name);
    return it != bools_.end() && it->second;
}

// Falls back to one second for a missing, zero or negative length, since Update divides by the
// result.
float Animator::CurrentLength() const {
    auto it = std::find(states.begin(), states.end(), current_);
    size_t i = size_t(it - states.begin());
    float len = i < lengths.size() ? lengths[i] : 1.0f;
    return len > 1e-4f ? len : 1.0f;
}

void Animator::Update() {
    if (current_.empty()) return;
    // With a length of 2, speed 1 and a 0.5 s frame, this adds 0.25.
    normalizedTime_ += float(engine().time().deltaTime) * speed / CurrentLength();
}

}  // namespace hr
