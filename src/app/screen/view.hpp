#pragma once
// The logical frame (the engine's screen, 540 x 960 by default) placed in the window's drawable
// pixels: scaled to fit, centred, with bars where the aspects differ.
#include <optional>

#include "platform/math.hpp"

namespace hr::screen {

struct Viewport {
    // In drawable pixels, origin at the top left (as SDL and ImGui count them).
    float x = 0, y = 0, w = 0, h = 0;
    float scale = 1;  // drawable pixels per logical pixel
};

class View {
public:
    View(int logicalWidth, int logicalHeight) : logicalW_(logicalWidth), logicalH_(logicalHeight) {}
    // The window in points (what mouse events count) and its drawable size in pixels (larger on
    // high-DPI screens).
    void Resize(int windowW, int windowH, int drawableW, int drawableH);

    const Viewport& viewport() const { return vp_; }
    int logicalWidth() const { return logicalW_; }
    int logicalHeight() const { return logicalH_; }
    int drawableWidth() const { return drawableW_; }
    int drawableHeight() const { return drawableH_; }

    // A window point to logical pixels from the lower left, y up; nothing when it lies in a bar.
    std::optional<Vec2> WindowToLogical(Vec2 windowPoint) const;
    // The same, held inside the frame: a drag that leaves the picture stays on its edge.
    Vec2 WindowToLogicalClamped(Vec2 windowPoint) const;
    // Logical pixels (lower left, y up) to drawable pixels (top left, y down).
    Vec2 LogicalToDrawable(Vec2 logical) const;

private:
    Vec2 WindowToLogicalRaw(Vec2 windowPoint) const;
    int logicalW_, logicalH_;
    int windowW_ = 1, windowH_ = 1, drawableW_ = 1, drawableH_ = 1;
    Viewport vp_;
};

}  // namespace hr::screen
