#pragma once
// The bar of a watched run (src/tournament/run_watch.hpp), in the window and the browser page
// alike: along the bottom of the picture, who played the run, when, and its score so far (at
// the time-up, the run's score), over PAUSE / PLAY, x2 / x1 and LEAVE. While a run is watched
// every press goes to the bar and none to the run, which takes only its recipe's presses; the
// front end steps the engine as the watch says (RunWatch::StepsFor, through PlaySteps).
#include <string>

#include "platform/ui.hpp"

namespace hr {
class Engine;
class RunWatch;
}  // namespace hr

namespace hr::screen {

// Where the bar's parts lie, in logical pixels from the lower left (y up).
struct WatchLayout {
    Rect bar, title, status, pause, speed, leave;
    static WatchLayout For(float logicalWidth, float logicalHeight);
};

// The engine's watch while a run is watched, else null.
RunWatch* ShowingWatch(Engine& engine);
// A press at `at` (logical pixels); true when a watch took it (every press while one is on).
// Between frames, as the window's presses come.
bool PressWatch(Engine& engine, Vec2 at);

// "Ann's run, 2025-03-05"; "Score 350", then "Final score 950" at the time-up.
std::string WatchTitle(const RunWatch& watch);
std::string WatchStatus(const RunWatch& watch);
// The labels of the two toggles as they stand: "PAUSE" / "PLAY", "x2" / "x1".
std::string PauseLabel(const RunWatch& watch);
std::string SpeedLabel(const RunWatch& watch);

}  // namespace hr::screen
