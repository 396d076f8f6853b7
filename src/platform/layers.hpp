#pragma once
// Named layers (0..31) for physics masks and ray casts.
#include <cstdint>
#include <string>
#include <string_view>

namespace hr {

class Layers {
public:
    // -1 for a name that has no layer.
    static int NameToLayer(std::string_view name);
    static std::string LayerToName(int layer);
    static uint32_t GetMask(std::string_view name) {
        int l = NameToLayer(name);
        return l < 0 ? 0u : (1u << l);
    }
    static constexpr uint32_t kAll = 0xFFFFFFFFu;
};

}  // namespace hr
