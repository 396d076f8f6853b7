#pragma once
// A displayed frame's simulation, the same in the window and the page: `count` fixed steps,
// each after the driver (the bot, a script; may be null) has queued its input. A watched run
// (src/tournament/run_watch.hpp) steps as its watch says instead: none while paused or after its
// time-up, twice as many at double speed, each of its recipe's frame time, and no driver.
namespace hr {
class Engine;
class InputDriver;
}  // namespace hr

namespace hr::screen {

void PlaySteps(Engine& engine, double step, int count, InputDriver* driver);

}  // namespace hr::screen
