#pragma once
// Real time in, simulation steps out: one step of 1/60 s per 1/60 s that has passed, at most a
// few per displayed frame, so a slow frame never snowballs into ever more steps.
namespace hr::screen {

class FrameClock {
public:
    explicit FrameClock(double step = 1.0 / 60, int maxStepsPerFrame = 4)
        : step_(step), maxSteps_(maxStepsPerFrame) {}
    // Seconds since the last frame; returns how many steps are due now.
    int Advance(double realSeconds);
    // Forget the time that passed (after a pause: minimised, a long stall).
    void Reset() { accumulator_ = 0; }
    double step() const { return step_; }
    double accumulator() const { return accumulator_; }
    // Steps dropped because they came too late; a measure of how far the game fell behind.
    long droppedSteps() const { return dropped_; }

private:
    double step_;
    int maxSteps_;
    double accumulator_ = 0;
    long dropped_ = 0;
};

}  // namespace hr::screen
