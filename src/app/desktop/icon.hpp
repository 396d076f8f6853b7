#pragma once
#include <cstdint>
#include <vector>

namespace hr::desktop {

// The app icon, painted: a flame on a dark tile with an arc of water coming at it. RGBA rows.
std::vector<uint8_t> PaintIcon(int size);

}  // namespace hr::desktop
