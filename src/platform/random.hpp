#pragma once
// The one seedable generator everything random in the game draws from (xoshiro128**),
// so that a seed reproduces a run exactly on any machine.
#include <array>
#include <cstdint>

namespace hr {

class Random {
public:
    explicit Random(uint64_t seed = 1) { Seed(seed); }
    void Seed(uint64_t seed);
    uint32_t NextU32();
    // Integer in [min, max): the upper bound is excluded. Returns min when max <= min.
    int Range(int min, int max);
    // Float in [min, max]: both bounds included.
    float Range(float min, float max);
    // Float in [0, 1].
    float Value();
    // Where the sequence stands (a replay's state hash compares it).
    std::array<uint32_t, 4> State() const { return {s_[0], s_[1], s_[2], s_[3]}; }

private:
    uint32_t s_[4];
};

}  // namespace hr
