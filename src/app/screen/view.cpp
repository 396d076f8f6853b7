/*
 * Fits the logical frame into the drawable and converts points between window, drawable and
 * logical coordinates. Resize must run before a window point is converted: until then the viewport
 * is 0 wide and high, and WindowToLogicalRaw divides by both.
 */
#include "app/screen/view.hpp"

#include <algorithm>
#include <cmath>

namespace hr::screen {

void View::Resize(int windowW, int windowH, int drawableW, int drawableH) {
    windowW_ = std::max(1, windowW);
    windowH_ = std::max(1, windowH);
    drawableW_ = std::max(1, drawableW);
    drawableH_ = std::max(1, drawableH);
    // The tighter side decides: a 540 x 960 frame in 1920 x 1080 gets min(3.56, 1.125) = 1.125, so
    // 608 x 1080 at x = 656.
    float s = std::min(float(drawableW_) / float(logicalW_), float(drawableH_) / float(logicalH_));
    // Whole pixels for the picture's corners keep the bars and the GL viewport in step.
    float w = std::round(float(logicalW_) * s), h = std::round(float(logicalH_) * s);
    vp_ = {std::floor((float(drawableW_) - w) / 2), std::floor((float(drawableH_) - h) / 2), w, h,
           s};
}

Vec2 View::WindowToLogicalRaw(Vec2 p) const {
    float dx = p.x * float(drawableW_) / float(windowW_);
    float dy = p.y * float(drawableH_) / float(windowH_);
    float lx = (dx - vp_.x) / vp_.w * float(logicalW_);
    // Window y counts down and logical y up, hence the 1 minus.
    float ly = (1 - (dy - vp_.y) / vp_.h) * float(logicalH_);
    return {lx, ly};
}

std::optional<Vec2> View::WindowToLogical(Vec2 p) const {
    Vec2 l = WindowToLogicalRaw(p);
    // Points exactly on the frame's edge still count as inside.
    if (l.x < 0 || l.y < 0 || l.x > float(logicalW_) || l.y > float(logicalH_)) return std::nullopt;
    return l;
}

Vec2 View::WindowToLogicalClamped(Vec2 p) const {
    Vec2 l = WindowToLogicalRaw(p);
    return {std::clamp(l.x, 0.0f, float(logicalW_)), std::clamp(l.y, 0.0f, float(logicalH_))};
}

Vec2 View::LogicalToDrawable(Vec2 l) const {
    return {vp_.x + l.x * vp_.scale, vp_.y + (float(logicalH_) - l.y) * vp_.scale};
}

}  // namespace hr::screen
