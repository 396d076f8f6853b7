#include "app/screen/frame_steps.hpp"

#include "app/drivers.hpp"
#include "platform/engine.hpp"

namespace hr::screen {

void PlaySteps(Engine& engine, double step, int count, InputDriver* driver) {
    for (int i = 0; i < count; ++i) {
        if (driver) driver->BeforeFrame(engine);
        engine.Step(step);
    }
}

}  // namespace hr::screen
