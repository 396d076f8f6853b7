#pragma once
// A hash of the whole simulation as it stands between two frames: every object's name,
// activity and transform (to the bit), every component's serialised fields (the scene dump's
// description of them), the engine's clocks and its generator. Two builds that agree on it every
// frame play a run alike; the first frame where they part is where to look.
#include <cstdint>

#include "platform/engine.hpp"

namespace hr {

std::uint64_t StateHash(Engine& engine);

}  // namespace hr
