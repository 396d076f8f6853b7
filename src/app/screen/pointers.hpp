#pragma once
// SDL's fingers to the engine's pointers: the mouse is pointer 0, each finger on the screen gets
// the lowest free id from 1 while it is down.
#include <cstdint>
#include <optional>
#include <vector>

namespace hr::screen {

class FingerIds {
public:
    // The pointer id of a finger that goes down (the same id if SDL repeats the press).
    int Press(int64_t finger);
    // The id of a finger that is down, or nothing for a finger we never saw go down.
    std::optional<int> Find(int64_t finger) const;
    // Frees the id of a finger that lifts; nothing if it was not down.
    std::optional<int> Release(int64_t finger);
    // Every pointer id held now (to release them all when the window loses focus).
    std::vector<int> Held() const;
    void Clear() { held_.clear(); }

private:
    struct Held_ {
        int64_t finger;
        int id;
    };
    std::vector<Held_> held_;
};

}  // namespace hr::screen
