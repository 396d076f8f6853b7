/*
 * Looks layer names and numbers up in one fixed table, where a name's position is its layer
 * number.
 */
#include "platform/layers.hpp"

#include <array>

namespace hr {
namespace {
// The game's layer table. Levels name these in their data.
constexpr std::array<std::string_view, 32> kNames = {
    "Default",      "TransparentFX", "Ignore Raycast", "",         "Water",     "UI", "", "",
    "BackForMover", "Units",         "Buildings",      "Triggers", "Particles", "",   "", "",
};
}  // namespace

int Layers::NameToLayer(std::string_view name) {
    // Slots past the listed ones hold empty names, so an empty name would otherwise match one.
    if (name.empty()) return -1;
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return int(i);
    return -1;
}

std::string Layers::LayerToName(int layer) {
    if (layer < 0 || layer >= 32) return {};
    return std::string(kNames[size_t(layer)]);
}

}  // namespace hr
