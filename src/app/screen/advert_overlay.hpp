#pragma once
// The test advert in the window. While the ad network shows an advert it covers the whole
// picture, labelled as a test advert, with a close control that counts down first. Presses go
// to the advert, never to the game beneath: the close control (once the countdown is over)
// closes it, a press on the advert's card is a click on the advert.
#include "platform/ui.hpp"

namespace hr {
class Engine;
class TestModeAdNetwork;
}  // namespace hr

namespace hr::screen {

inline constexpr const char* kTestAdvertLabel = "TEST ADVERT";

// Where the advert's parts lie, in logical pixels from the lower left (y up).
struct AdvertLayout {
    Rect screen, banner, label, close, card;
    static AdvertLayout For(float logicalWidth, float logicalHeight);
};

// The engine's test-mode network when it has an advert on screen, else null.
TestModeAdNetwork* ShowingAdvert(Engine& engine);
// Makes the engine's test-mode network wait for the player to close its adverts.
void PresentAdvertsInWindow(Engine& engine);
// A press at `at` (logical pixels); true when an advert took it.
bool PressAdvert(Engine& engine, Vec2 at);

}  // namespace hr::screen
