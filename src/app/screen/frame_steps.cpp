#include "app/screen/frame_steps.hpp"

#include "app/drivers.hpp"
#include "platform/engine.hpp"
#include "tournament/run_watch.hpp"

namespace hr::screen {

void PlaySteps(Engine& engine, double step, int count, InputDriver* driver) {
    if (RunWatch* watch = RunWatch::Watching(engine)) count = watch->StepsFor(count);
    for (int i = 0; i < count; ++i) {
        // Asked again each step: the time-up may come on the first of two.
        RunWatch* watch = RunWatch::Watching(engine);
        if (watch && watch->StepsFor(1) == 0) break;
        if (driver && !watch) driver->BeforeFrame(engine);
        engine.Step(watch ? watch->frameTime() : step);
    }
}

}  // namespace hr::screen
