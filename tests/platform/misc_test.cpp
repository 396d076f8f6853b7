/*
 * Drives tweens, UI input, scene loading and the camera through small engines built in each test.
 * Time moves only through Step, so tween values are checked at known moments, and queued pointer
 * input is followed by a frame before its effect is read. The two Component types here are
 * helpers: one counts the calls a button makes by method name, the other keeps its object alive
 * across scene loads.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

using namespace hr;

namespace {

TEST(TweenTest, ScaleTweenReachesTargetAndKillStopsIt) {
    Engine engine;
    GameObject* o = engine.CreateObject("flame");
    o->localScale = {0.5f, 0.5f, 0.5f};
    engine.tweens().Scale(o, {2, 2, 2}, 1.0);
    // 30 frames are half of the one-second tween, so the scale lies strictly between its ends; the
    // 40 below bring the total to 70, past the end, where it must rest exactly on the target.
    for (int i = 0; i < 30; ++i) engine.Step(1.0 / 60);
    EXPECT_GT(o->localScale.x, 0.5f);
    EXPECT_LT(o->localScale.x, 2.0f);
    for (int i = 0; i < 40; ++i) engine.Step(1.0 / 60);
    EXPECT_FLOAT_EQ(o->localScale.x, 2.0f);

    engine.tweens().Scale(o, {0, 0, 0}, 1.0);
    engine.Step(0.1);
    engine.tweens().Kill(o);
    // Read after Kill, about a tenth of the way from 2 to 0. Half a second more would move it
    // visibly if the tween were still alive.
    Vec3 at = o->localScale;
    engine.Step(0.5);
    EXPECT_EQ(o->localScale, at);
}

TEST(TweenTest, DelayedTweenTakesItsStartValueWhenItBegins) {
    Engine engine;
    GameObject* o = engine.CreateObject("text");
    engine.tweens().Scale(o, {0, 0, 0}, 1.0).SetDelay(1.0);
    engine.Step(0.5);
    o->localScale = {3, 3, 3};  // changed during the delay
    // Uses up the rest of the 1 s delay. The next step goes halfway into the tween, so the value
    // lies between the new start of 3 and 0, and the final 0.6 s passes the end.
    engine.Step(0.5);
    engine.Step(0.5);
    EXPECT_GT(o->localScale.x, 0.0f);
    EXPECT_LT(o->localScale.x, 3.0f);
    engine.Step(0.6);
    EXPECT_FLOAT_EQ(o->localScale.x, 0.0f);
}

TEST(TweenTest, MaterialAlphaFades) {
    Engine engine;
    auto* r = engine.CreateObject("wall")->AddComponent<Renderer>();
    r->materials = {Material{"burnt", {0.2f, 0.2f, 0.2f, 0}}};
    engine.tweens().Fade(r, 0, 1.0f, 30);
    // 31 frames of one second run past the 30 s fade.
    for (int i = 0; i < 31; ++i) engine.Step(1.0);
    EXPECT_FLOAT_EQ(r->materials[0].color.a, 1.0f);
}

struct Clicks : Component {
    HR_COMPONENT(Clicks)
    int played = 0;
    bool CallMethod(std::string_view m) override {
        // The comma counts the call and then returns true, which marks the name as known; other
        // names return false.
        if (m == "Play") return ++played, true;
        return false;
    }
};

TEST(WidgetTest, LayoutHitTestAndButtonBindings) {
    Engine engine;  // 540 x 960
    GameObject* canvas = engine.CreateObject("Canvas");
    canvas->AddComponent<Canvas>();
    GameObject* button = engine.CreateObject("Play", canvas);
    auto* rt = button->AddComponent<RectTransform>();
    // Anchored at the bottom centre of a 540 wide screen with the pivot at its own bottom centre:
    // x runs from 270 - 100 = 170 to 370, and y from 100 to 180. The point {270, 140} is inside,
    // {270, 400} is above.
    rt->anchorMin = rt->anchorMax = {0.5f, 0};
    rt->pivot = {0.5f, 0};
    rt->anchoredPosition = {0, 100};
    rt->sizeDelta = {200, 80};
    button->AddComponent<Image>();
    auto* b = button->AddComponent<Button>();
    GameObject* menu = engine.CreateObject("Menu");
    auto* target = menu->AddComponent<Clicks>();
    b->onClickBindings.push_back({Ref<GameObject>(menu), "Play"});

    Rect r;
    ASSERT_TRUE(ScreenRectOf(*button, r));
    EXPECT_FLOAT_EQ(r.x, 170);
    EXPECT_FLOAT_EQ(r.y, 100);
    EXPECT_EQ(engine.input().HitTest({270, 140}), button);
    EXPECT_EQ(engine.input().HitTest({270, 400}), nullptr);

    engine.input().PointerDown(0, {270, 140});
    // Released one unit away from the press but still on the button, which counts as a click.
    engine.input().PointerUp(0, {271, 141});
    engine.Step(1.0 / 60);
    EXPECT_EQ(target->played, 1);

    b->interactable = false;
    engine.input().PointerDown(0, {270, 140});
    engine.input().PointerUp(0, {270, 140});
    engine.Step(1.0 / 60);
    EXPECT_EQ(target->played, 1) << "a control that is not interactable does nothing";

    b->interactable = true;
    engine.input().PointerDown(0, {270, 140});
    engine.input().PointerUp(0, {270, 600});
    engine.Step(1.0 / 60);
    EXPECT_EQ(target->played, 1) << "released outside: no click";
}

struct KeptPanel : Component {
    // Runs when the scene is built, so the panel is already marked as kept before the next
    // BuildScene.
    HR_COMPONENT(KeptPanel)
    void Awake() override { engine().DontDestroyOnLoad(gameObject()); }
};

TEST(WidgetTest, AControlKeptAcrossLoadsReachesTheNewScenesObjectAtItsPath) {
    Engine engine;
    RegisterPlatformComponents(engine.registry());
    engine.registry().Register<Clicks>();
    engine.registry().Register<KeptPanel>();
    nlohmann::json menu = {{"name", "Menu"}, {"components", {{{"type", "Clicks"}}}}};
    nlohmann::json panel = {
        {"name", "Panel"},
        {"components",
         {{{"type", "KeptPanel"}},
          {{"type", "Button"}, {"onClickTargets", {"/Menu"}}, {"onClickMethods", {"Play"}}}}}};
    // The button's target is given as the path "/Menu", not as a pointer, which is what lets it be
    // found again after the second load replaces the menu.
    engine.BuildScene({{"objects", {menu, panel}}}, "game", 0, nullptr);
    auto* kept = engine.Find("Panel")->GetComponent<Button>();
    ASSERT_NE(kept, nullptr);
    // The game scene again, without the panel: the kept one stays, its target goes.
    engine.BuildScene({{"objects", {menu}}}, "game", 0, nullptr);
    // The same pointer as before shows that the panel was kept and not built anew, so the click
    // below goes through the old button.
    ASSERT_EQ(engine.Find("Panel")->GetComponent<Button>(), kept);
    kept->Click();
    EXPECT_EQ(engine.Find("Menu")->GetComponent<Clicks>()->played, 1)
        << "the menu of the scene now loaded";
}

TEST(CameraTest, WorldToScreenAndBackAgree) {
    Engine engine;
    GameObject* cam = engine.CreateObject("Main Camera");
    cam->tag = "MainCamera";
    cam->localPosition = {0, 20, -15};
    cam->localRotation = Quat::Euler({50, 0, 0});
    auto* c = cam->AddComponent<Camera>();
    ASSERT_EQ(Camera::main(), c);
    Vec3 world{3, 0, 4};
    Vec3 s = c->WorldToScreenPoint(world);
    Ray ray = c->ScreenPointToRay({s.x, s.y});
    // Solves origin.y + t * direction.y = 0. The world point has y = 0, so the ray must meet the
    // plane at that same point.
    float t = -ray.origin.y / ray.direction.y;  // onto the ground plane y = 0
    Vec3 back = ray.At(t);
    EXPECT_NEAR(back.x, 3, 1e-3);
    EXPECT_NEAR(back.z, 4, 1e-3);
    // A point straight ahead lies on the view axis at any distance, so it lands in the middle of
    // 540 x 960.
    Vec3 centre = c->WorldToScreenPoint(cam->position() + cam->forward() * 10);
    EXPECT_NEAR(centre.x, 270, 1e-2);
    EXPECT_NEAR(centre.y, 480, 1e-2);
}

}  // namespace
