#pragma once
// A screenshot read back for pixel checks, in the layout's logical coordinates (lower left, y up),
// for a picture of the logical size.
#include <stb_image.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/math.hpp"
#include "platform/ui.hpp"

namespace hr::test {

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool Load(const std::filesystem::path& file) {
        int n = 0;
        unsigned char* p = stbi_load(file.c_str(), &w, &h, &n, 3);
        if (!p) return false;
        rgb.assign(p, p + size_t(w) * size_t(h) * 3);
        stbi_image_free(p);
        return true;
    }
    // Coordinates past the edge read the nearest edge pixel.
    const unsigned char* At(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(h - 1 - y, 0, h - 1);
        return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    }
    // Pixels of `r` that pass.
    template <class Pred>
    int Count(const Rect& r, Pred pred) const {
        int n = 0;
        for (int y = int(r.y); y < int(r.y + r.h); ++y)
            for (int x = int(r.x); x < int(r.x + r.w); ++x) n += pred(At(x, y));
        return n;
    }
    // How many pixel columns of `r` hold at least one pixel that passes.
    template <class Pred>
    int Columns(const Rect& r, Pred pred) const {
        int n = 0;
        for (int x = int(r.x); x < int(r.x + r.w); ++x) {
            bool any = false;
            for (int y = int(r.y); y < int(r.y + r.h) && !any; ++y) any = pred(At(x, y));
            n += any;
        }
        return n;
    }
    // Pixels that pass within `radius` of `c`.
    template <class Pred>
    int CountNear(Vec2 c, int radius, Pred pred) const {
        int n = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (dx * dx + dy * dy <= radius * radius && pred(At(int(c.x) + dx, int(c.y) + dy)))
                    ++n;
        return n;
    }
};

}  // namespace hr::test
