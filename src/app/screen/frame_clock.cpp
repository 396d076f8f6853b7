#include "app/screen/frame_clock.hpp"

#include <cmath>

namespace hr::screen {

int FrameClock::Advance(double realSeconds) {
    if (!(realSeconds > 0)) return 0;
    // A display at 59.9 or 60.1 Hz gives frames a hair off the step; taking them as one step
    // each keeps the motion even instead of 0, 1, 2 steps in a jittery row.
    if (std::fabs(realSeconds - step_) < step_ * 0.05) realSeconds = step_;
    accumulator_ += realSeconds;
    int due = int(std::floor(accumulator_ / step_ + 1e-9));
    if (due > maxSteps_) {
        dropped_ += due - maxSteps_;
        due = maxSteps_;
        accumulator_ = 0;
        return due;
    }
    accumulator_ -= due * step_;
    if (accumulator_ < 0) accumulator_ = 0;
    return due;
}

}  // namespace hr::screen
