/*
 * Paints the program's icon from formulas, with no image file. PaintIcon takes 16 samples in each
 * pixel and averages them; Sample colours one point of the unit square by layering a rounded tile,
 * two flames and a water jet, using shape functions that are negative inside.
 */
#include "app/desktop/icon.hpp"

#include <algorithm>
#include <cmath>

namespace hr::desktop {

namespace {

struct Rgba {
    float r, g, b, a;
};

// Lays src over dst with colours not multiplied by alpha, hence the division by the combined
// alpha; the early return avoids dividing by zero.
void Over(Rgba& dst, Rgba src) {
    float a = src.a + dst.a * (1 - src.a);
    if (a <= 0) return;
    dst.r = (src.r * src.a + dst.r * dst.a * (1 - src.a)) / a;
    dst.g = (src.g * src.a + dst.g * dst.a * (1 - src.a)) / a;
    dst.b = (src.b * src.a + dst.b * dst.a * (1 - src.a)) / a;
    dst.a = a;
}

// Signed distance to the edge of a square centred at 0.5, 0.5. With half 0.47 the centre gives
// -0.47.
float RoundedSquare(float x, float y, float half, float radius) {
    float qx = std::fabs(x - 0.5f) - (half - radius), qy = std::fabs(y - 0.5f) - (half - radius);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

// A flame: a round belly narrowing to a tip that leans a little; < 0 inside.
float Flame(float x, float y, float cx, float cy, float r) {
    float dy = y - cy;
    if (dy > 0) return std::hypot(x - cx, dy) - r;
    // y grows downwards, so t runs from 0 at the belly's centre to 1 at the tip, 2.2 radii above.
    // Halfway up, the half-width is about 0.53 r.
    float h = 2.2f * r, t = std::min(1.0f, -dy / h);
    float width = r * (1 - t * t) * std::sqrt(std::max(0.0f, 1 - t));
    float lean = 0.25f * r * t * t;
    return std::fabs(x - cx - lean) - width + (t >= 1 ? 1.0f : 0.0f);
}

Rgba Sample(float x, float y) {
    Rgba c{0, 0, 0, 0};
    if (RoundedSquare(x, y, 0.47f, 0.11f) < 0)
        Over(c, {0.09f + 0.06f * y, 0.12f + 0.05f * y, 0.22f + 0.06f * y, 1});
    if (Flame(x, y, 0.58f, 0.6f, 0.22f) < 0) Over(c, {1.0f, 0.38f + 0.25f * (1 - y), 0.08f, 1});
    if (Flame(x, y, 0.58f, 0.66f, 0.12f) < 0) Over(c, {1.0f, 0.87f, 0.35f, 1});
    // The jet: an arc from the lower left into the flame's belly.
    float ax = 0.1f, ay = 0.92f, bx = 0.42f, by = 0.3f, cx = 0.55f, cy = 0.62f;
    float best = 1e9f;
    for (int i = 0; i <= 64; ++i) {
        float t = float(i) / 64, u = 1 - t;
        float px = u * u * ax + 2 * u * t * bx + t * t * cx,
              py = u * u * ay + 2 * u * t * by + t * t * cy;
        // The distance to the nearest of 65 points on the curve, less a half-width that shrinks
        // from 0.045 to 0.025. The paler core below therefore narrows towards the flame.
        best = std::min(best, std::hypot(x - px, y - py) - (0.045f - 0.02f * t));
    }
    if (best < 0) Over(c, {0.4f, 0.78f, 1.0f, 1});
    if (best < -0.022f) Over(c, {0.85f, 0.96f, 1.0f, 1});
    return c;
}

}  // namespace

std::vector<uint8_t> PaintIcon(int size) {
    std::vector<uint8_t> out(size_t(size) * size_t(size) * 4);
    const int ss = 4;  // samples per side: smooth edges
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    Rgba c = Sample((float(x) + (float(sx) + 0.5f) / ss) / float(size),
                                    (float(y) + (float(sy) + 0.5f) / ss) / float(size));
                    // Weighting by alpha keeps empty samples from darkening the edges: with 8 of
                    // 16 samples opaque, the colour stays full and alpha becomes 128.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            uint8_t* p = &out[(size_t(y) * size_t(size) + size_t(x)) * 4];
            float n = float(ss * ss);
            p[0] = uint8_t(std::clamp(a > 0 ? r / a : 0.0f, 0.0f, 1.0f) * 255 + 0.5f);
            p[1] = uint8_t(std::clamp(a > 0 ? g / a : 0.0f, 0.0f, 1.0f) * 255 + 0.5f);
            p[2] = uint8_t(std::clamp(a > 0 ? b / a : 0.0f, 0.0f, 1.0f) * 255 + 0.5f);
            p[3] = uint8_t(std::clamp(a / n, 0.0f, 1.0f) * 255 + 0.5f);
        }
    return out;
}

}  // namespace hr::desktop
