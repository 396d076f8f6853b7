/*
 * Lays out the bar of a watched run, words its texts and turns presses into calls on the watch.
 * PressWatch builds the layout anew from the engine's screen size at each press and keeps no state
 * here; pause and speed live in RunWatch, and the labels are read back from it.
 */
#include "app/screen/watch_overlay.hpp"

#include "platform/engine.hpp"
#include "tournament/run_watch.hpp"

namespace hr::screen {

WatchLayout WatchLayout::For(float w, float) {
    WatchLayout l;
    const float barH = 164, margin = 16, buttonH = 64, gap = 12;
    l.bar = {0, 0, w, barH};
    l.title = {margin, barH - 44, w - 2 * margin, 36};
    l.status = {margin, barH - 78, w - 2 * margin, 30};
    // Three equal buttons share what two margins and two gaps leave: at w = 540, (540 - 32 - 24) /
    // 3 = about 161.3.
    const float buttonW = (w - 2 * margin - 2 * gap) / 3;
    l.pause = {margin, margin, buttonW, buttonH};
    l.speed = {margin + buttonW + gap, margin, buttonW, buttonH};
    l.leave = {margin + 2 * (buttonW + gap), margin, buttonW, buttonH};
    return l;
}

RunWatch* ShowingWatch(Engine& engine) {
    return RunWatch::Watching(engine);
}

bool PressWatch(Engine& engine, Vec2 at) {
    RunWatch* watch = ShowingWatch(engine);
    if (!watch) return false;
    WatchLayout l = WatchLayout::For(float(engine.screenWidth()), float(engine.screenHeight()));
    const bool playing = watch->state() == RunWatch::State::Playing;
    // LEAVE works in every state, so an ended or failed run can still be left; the two toggles
    // need Playing.
    if (l.leave.Contains(at))
        watch->Leave();
    else if (playing && l.pause.Contains(at))
        watch->TogglePause();
    else if (playing && l.speed.Contains(at))
        watch->ToggleSpeed();
    return true;
}

std::string WatchTitle(const RunWatch& watch) {
    const auto& shown = watch.shown();
    const std::string who = shown.playerName.empty() ? "A player" : shown.playerName;
    return who + "'s run" + (shown.date.empty() ? "" : ", " + shown.date);
}

std::string WatchStatus(const RunWatch& watch) {
    switch (watch.state()) {
        case RunWatch::State::Ended:
            return "Final score " + std::to_string(watch.score());
        case RunWatch::State::Failed:
            return "The run played differently here: " + watch.failure();
        default:
            return "Score " + std::to_string(watch.score()) + (watch.paused() ? "  (paused)" : "");
    }
}

std::string PauseLabel(const RunWatch& watch) {
    return watch.paused() ? "PLAY" : "PAUSE";
}

std::string SpeedLabel(const RunWatch& watch) {
    // The label names the speed a press switches to, not the current one.
    return watch.doubleSpeed() ? "x1" : "x2";
}

}  // namespace hr::screen
