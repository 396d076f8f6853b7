/*
 * Turns window points into calls on the watch bar, the advert, the widgets or the engine's input.
 * A press is offered to them in that order, and only the last two record its id in a held set;
 * moves and lifts look the id up there and ignore one found in neither.
 */
#include "app/screen/screen_input.hpp"

#include "app/drivers.hpp"
#include "app/screen/advert_overlay.hpp"
#include "app/screen/view.hpp"
#include "app/screen/watch_overlay.hpp"
#include "platform/engine.hpp"
#include "platform/input.hpp"
#include "tournament/run_watch.hpp"

namespace hr::screen {

void ScreenInput::FingerDown(int64_t finger, Vec2 window) {
    PointerDown(own_ + fingers_.Press(finger), window);
}

void ScreenInput::FingerMove(int64_t finger, Vec2 window) {
    if (auto id = fingers_.Find(finger)) PointerMove(own_ + *id, window);
}

void ScreenInput::FingerUp(int64_t finger, Vec2 window) {
    if (auto id = fingers_.Release(finger)) PointerUp(own_ + *id, window);
}

void ScreenInput::PointerDown(int id, Vec2 window) {
    auto at = view_.WindowToLogical(window);
    if (!at) return;  // a press on the bars beside the picture
    if (PressWatch(engine_, *at)) return;
    if (PressAdvert(engine_, *at)) return;
    if (widgets_.Press(engine_, id, *at)) {
        widgetHeld_.insert(id);
        return;
    }
    engine_.input().PointerDown(id, *at);
    engineHeld_.insert(id);
}

void ScreenInput::PointerMove(int id, Vec2 window) {
    // Clamped, so a drag that wanders off the picture still reaches its holder, though a press out
    // there is refused.
    Vec2 at = view_.WindowToLogicalClamped(window);
    if (widgetHeld_.count(id))
        widgets_.Move(engine_, id, at);
    else if (engineHeld_.count(id))
        engine_.input().PointerMove(id, at);
}

void ScreenInput::PointerUp(int id, Vec2 window) {
    Vec2 at = view_.WindowToLogicalClamped(window);
    // The erase both finds the holder and forgets the pointer.
    if (widgetHeld_.erase(id))
        widgets_.Release(engine_, id, at);
    else if (engineHeld_.erase(id))
        engine_.input().PointerUp(id, at);
}

void ScreenInput::ReleaseAll() {
    // Engine pointers lift at their last known place; widget holds are dropped without a Release
    // call.
    for (int id : engineHeld_) engine_.input().PointerUp(id, engine_.input().PositionOf(id));
    engineHeld_.clear();
    widgetHeld_.clear();
    fingers_.Clear();
}

void ScreenInput::Back() {
    if (widgets_.Focused(engine_))
        widgets_.Edit(engine_, EditKey::Cancel);
    else if (RunWatch* watch = ShowingWatch(engine_))
        watch->Leave();  // the way out of a watched run, which takes no key of the watcher's
    else if (!ShowingAdvert(engine_))
        engine_.input().Back();
}

void ScreenInput::AfterSteps(InputDriver* driver) {
    bool advert = ShowingAdvert(engine_) != nullptr;
    // Runs only on the step from no advert to an advert, not on each frame it stays up.
    if (advert && !advertUp_) ReleaseAll();
    advertUp_ = advert;
    if (advert && driver && driver->ClosesAdverts()) {
        AdvertLayout l =
            AdvertLayout::For(float(engine_.screenWidth()), float(engine_.screenHeight()));
        // Goes through the same PressAdvert call as a player's press.
        PressAdvert(engine_, l.close.Center());
    }
}

}  // namespace hr::screen
