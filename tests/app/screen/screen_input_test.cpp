// The player's hands on the picture, shared by the window and the page: where each press goes,
// which engine pointer each finger drives, and that nothing stays held when the picture goes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/screen/screen_input.hpp"
#include "app/screen/view.hpp"
#include "platform/engine.hpp"
#include "platform/input.hpp"
#include "platform/ui.hpp"

using namespace hr;
using namespace hr::screen;

namespace {

using Handed = std::tuple<PointerKind, int, Vec2>;

// A 540 x 960 frame shown in a 540 x 1160 window (bars of 100 above and below), and what the
// engine's input was handed.
struct Hands {
    Engine engine;
    View view{540, 960};
    std::vector<Handed> got;
    Hands() {
        view.Resize(540, 1160, 540, 1160);
        // Whole pixels: the window-to-frame arithmetic is exact only to the float's last bit.
        engine.input().SetTap([this](PointerKind k, int id, Vec2 at) {
            got.emplace_back(k, id, Vec2{std::round(at.x), std::round(at.y)});
        });
    }
    std::vector<Handed> Delivered() {
        engine.input().DeliverQueued();
        return std::exchange(got, {});
    }
    // A slider across the frame's lower part, for presses a widget takes.
    Slider* PlaceSlider() {
        GameObject* canvas = engine.CreateObject("Canvas");
        canvas->AddComponent<Canvas>();
        GameObject* o = engine.CreateObject("Volume", canvas);
        auto* rt = o->AddComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->anchoredPosition = {270, 100};
        rt->sizeDelta = {400, 60};
        auto* s = o->AddComponent<Slider>();
        s->interactable = true;
        s->value = 0.5f;
        return s;
    }
};

constexpr auto D = PointerKind::Down, M = PointerKind::Move, U = PointerKind::Up;

}  // namespace

TEST(ScreenInputTest, EachFingerDrivesItsOwnPointerAndTheSecondTakesOverWhenTheFirstLifts) {
    Hands h;
    ScreenInput in(h.engine, h.view);
    // Window points: y 100 is the frame's top edge, so (100, 200) is logical (100, 860).
    in.FingerDown(7001, {100, 200});
    in.FingerDown(7002, {300, 600});
    in.FingerUp(7001, {110, 210});
    in.FingerMove(7002, {320, 620});
    in.FingerDown(7003, {50, 1000});  // takes the id the first finger freed
    EXPECT_EQ(h.Delivered(), (std::vector<Handed>{{D, 1, {100, 860}},
                                                  {D, 2, {300, 460}},
                                                  {U, 1, {110, 850}},
                                                  {M, 2, {320, 440}},
                                                  {D, 1, {50, 60}}}));
    in.FingerMove(9999, {1, 1});  // a finger never seen going down
    in.FingerUp(9999, {1, 1});
    EXPECT_TRUE(h.Delivered().empty());
}

TEST(ScreenInputTest, PressesGoToTheBarsNowhereToAWidgetOrToTheEngine) {
    struct Case {
        const char* name;
        Vec2 press;
        bool engineSees;
    } cases[] = {
        {"the bar above the frame", {270, 50}, false},
        {"the bar below the frame", {270, 1120}, false},
        {"the slider", {460, 960}, false},
        {"open sky", {270, 400}, true},
    };
    for (const Case& c : cases) {
        Hands h;
        Slider* slider = h.PlaceSlider();
        ScreenInput in(h.engine, h.view);
        in.MouseDown(c.press);
        in.MouseMove({c.press.x - 100, c.press.y});
        in.MouseUp({c.press.x - 100, c.press.y});
        auto got = h.Delivered();
        EXPECT_EQ(got.size(), c.engineSees ? 3u : 0u) << c.name;
        if (std::string(c.name) == "the slider") {
            EXPECT_FLOAT_EQ(slider->value, 0.725f) << "dragged from 0.975 a quarter of its length";
        }
    }
}

TEST(ScreenInputTest, LettingGoOfEverythingLiftsHeldPointersWhereTheyAre) {
    Hands h;
    ScreenInput in(h.engine, h.view, 10);  // beside a driver: the player's ids start at 10
    in.MouseDown({100, 500});
    in.FingerDown(1, {200, 500});
    h.Delivered();
    in.ReleaseAll();
    auto got = h.Delivered();
    ASSERT_EQ(got.size(), 2u);
    for (auto& [kind, id, at] : got) {
        EXPECT_EQ(kind, U);
        EXPECT_TRUE(id == 10 || id == 11) << id;
    }
    EXPECT_EQ(h.engine.input().pointersDown(), 0u);
    in.FingerUp(1, {200, 500});  // the finger's lift after the release is nobody's
    EXPECT_TRUE(h.Delivered().empty());
}

TEST(ScreenInputTest, BackPutsTheKeyboardAwayFirst) {
    Hands h;
    GameObject* canvas = h.engine.CreateObject("Canvas");
    canvas->AddComponent<Canvas>();
    auto* field = h.engine.CreateObject("Name", canvas)->AddComponent<InputField>();
    field->focused = true;
    ScreenInput in(h.engine, h.view);
    EXPECT_TRUE(in.typing());
    in.Back();
    EXPECT_FALSE(field->focused);
    EXPECT_FALSE(in.typing());
}
