#pragma once
// The player's hands on the picture, the same in the desktop window and the browser page: a
// press goes to the advert on screen, else to a widget of ours (WidgetInput), else to the engine,
// and each pointer stays with whichever took its press until it lifts. The mouse is one pointer;
// fingers take ids by FingerIds, so the first finger down drives the aim and lifting it hands
// the drag to the next. Losing the window (or hiding the page) and an advert coming up let go of
// every held pointer, so none stays down for ever. While a run is watched, every press goes to
// the watch bar (watch_overlay.hpp) and the back key leaves the run.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/screen/pointers.hpp"
#include "app/screen/widget_input.hpp"
#include "platform/math.hpp"

namespace hr {
class Engine;
class InputDriver;
}  // namespace hr

namespace hr::screen {

class View;

class ScreenInput {
public:
    // Beside a driver (the bot, a script) the player's pointers take ids from `ownIds` up, so
    // the two never lift each other's pointers.
    ScreenInput(Engine& engine, const View& view, int ownIds = 0)
        : engine_(engine), view_(view), own_(ownIds) {}

    // Window points (what the platform's pointer events count, top left, y down).
    void MouseDown(Vec2 window) { PointerDown(own_, window); }
    void MouseMove(Vec2 window) { PointerMove(own_, window); }
    void MouseUp(Vec2 window) { PointerUp(own_, window); }
    void FingerDown(int64_t finger, Vec2 window);
    void FingerMove(int64_t finger, Vec2 window);
    void FingerUp(int64_t finger, Vec2 window);
    // Every held pointer lifts where it is.
    void ReleaseAll();

    // The keyboard, for the text input that has focus.
    void Type(const std::string& utf8) { widgets_.Type(engine_, utf8); }
    void Edit(EditKey key) { widgets_.Edit(engine_, key); }
    // A phone's back button (Esc on a desktop): it first puts the keyboard away, and an advert on
    // screen keeps it, as it keeps every press; otherwise the engine takes the way back.
    void Back();

    // After the frame's steps: an advert that came up takes the screen as a phone's advert takes
    // the app (held pointers let go), and a driver that plays on past adverts closes it.
    void AfterSteps(InputDriver* driver);
    // True while a text input has focus (the platform shows its keyboard then).
    bool typing() const { return widgets_.Focused(engine_) != nullptr; }

    const WidgetInput& widgets() const { return widgets_; }

private:
    void PointerDown(int id, Vec2 window);
    void PointerMove(int id, Vec2 window);
    void PointerUp(int id, Vec2 window);

    Engine& engine_;
    const View& view_;
    int own_;
    WidgetInput widgets_;
    FingerIds fingers_;
    std::set<int> engineHeld_;  // pointers whose press went to the engine
    std::set<int> widgetHeld_;  // pointers whose press went to a dropdown or slider
    bool advertUp_ = false;
};

}  // namespace hr::screen
