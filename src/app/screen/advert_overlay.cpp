/*
 * Places the test advert's parts and routes presses to it. ShowingAdvert finds the network through
 * the engine on each call, so nothing is kept here, and PressAdvert hit-tests against
 * AdvertLayout::For at the current screen size.
 */
#include "app/screen/advert_overlay.hpp"

#include "platform/engine.hpp"
#include "platform/test_mode_ads.hpp"

namespace hr::screen {

AdvertLayout AdvertLayout::For(float w, float h) {
    AdvertLayout l;
    const float bannerH = 96, closeSize = 64, margin = 16;
    l.screen = {0, 0, w, h};
    // With y up, h - bannerH puts the banner at the top: on a 400 by 800 screen it spans y 704 to
    // 800, and the close control starts at (320, 720).
    l.banner = {0, h - bannerH, w, bannerH};
    l.close = {w - margin - closeSize, h - bannerH + (bannerH - closeSize) / 2, closeSize,
               closeSize};
    // The label keeps clear of the close control on its right, and as far from the left edge.
    float side = margin * 2 + closeSize;
    l.label = {side, h - bannerH, w - 2 * side, bannerH};
    l.card = {40, h * 0.22f, w - 80, h * 0.52f};
    return l;
}

TestModeAdNetwork* ShowingAdvert(Engine& engine) {
    auto* network = dynamic_cast<TestModeAdNetwork*>(engine.system<AdNetwork>());
    return network && network->showing() ? network : nullptr;
}

void PresentAdvertsInWindow(Engine& engine) {
    if (auto* network = dynamic_cast<TestModeAdNetwork*>(&AdNetwork::Of(engine)))
        network->SetClosedByPlayer(true);
}

bool PressAdvert(Engine& engine, Vec2 at) {
    TestModeAdNetwork* network = ShowingAdvert(engine);
    if (!network) return false;
    AdvertLayout l = AdvertLayout::For(float(engine.screenWidth()), float(engine.screenHeight()));
    if (l.close.Contains(at))
        network->Close();  // refused while the countdown runs
    else if (l.card.Contains(at))
        network->Click();
    // A press that hits neither part still counts as taken.
    return true;
}

}  // namespace hr::screen
