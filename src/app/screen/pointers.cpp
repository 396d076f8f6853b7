/*
 * Keeps the fingers that are down in a small list, searched from the front; an id counts as free
 * as soon as no entry holds it.
 */
#include "app/screen/pointers.hpp"

#include <algorithm>

namespace hr::screen {

int FingerIds::Press(int64_t finger) {
    if (auto id = Find(finger)) return *id;
    int id = 1;
    // With ids 1 and 3 held this stops at 2, so a gap is filled before the numbers grow.
    while (std::any_of(held_.begin(), held_.end(), [id](const Held_& h) { return h.id == id; }))
        ++id;
    held_.push_back({finger, id});
    return id;
}

std::optional<int> FingerIds::Find(int64_t finger) const {
    for (const Held_& h : held_)
        if (h.finger == finger) return h.id;
    return std::nullopt;
}

std::optional<int> FingerIds::Release(int64_t finger) {
    auto it = std::find_if(held_.begin(), held_.end(),
                           [finger](const Held_& h) { return h.finger == finger; });
    if (it == held_.end()) return std::nullopt;
    int id = it->id;
    held_.erase(it);
    return id;
}

std::vector<int> FingerIds::Held() const {
    std::vector<int> ids;
    for (const Held_& h : held_) ids.push_back(h.id);
    return ids;
}

}  // namespace hr::screen
