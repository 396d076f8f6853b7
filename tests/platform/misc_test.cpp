#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.hpp"
#include "platform/deep_links.hpp"
#include "platform/scroll_list.hpp"

using namespace hr;

namespace {

TEST(TweenTest, ScaleTweenReachesTargetAndKillStopsIt) {
    Engine engine;
    GameObject* o = engine.CreateObject("flame");
    o->localScale = {0.5f, 0.5f, 0.5f};
    engine.tweens().Scale(o, {2, 2, 2}, 1.0);
    for (int i = 0; i < 30; ++i) engine.Step(1.0 / 60);
    EXPECT_GT(o->localScale.x, 0.5f);
    EXPECT_LT(o->localScale.x, 2.0f);
    for (int i = 0; i < 40; ++i) engine.Step(1.0 / 60);
    EXPECT_FLOAT_EQ(o->localScale.x, 2.0f);

    engine.tweens().Scale(o, {0, 0, 0}, 1.0);
    engine.Step(0.1);
    engine.tweens().Kill(o);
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
    for (int i = 0; i < 31; ++i) engine.Step(1.0);
    EXPECT_FLOAT_EQ(r->materials[0].color.a, 1.0f);
}

struct Clicks : Component {
    HR_COMPONENT(Clicks)
    int played = 0;
    bool CallMethod(std::string_view m) override {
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

// A 300-pixel list of ten 100-pixel rows with 10 between them: stacked from the top, scrolled by a
// drag within its bounds, and a row scrolled out of the mask takes no press.
TEST(WidgetTest, ScrollListStacksScrollsAndMasksItsRows) {
    Engine engine;  // 540 x 960
    GameObject* canvas = engine.CreateObject("Canvas");
    canvas->AddComponent<Canvas>();
    GameObject* list = engine.CreateObject("List", canvas);
    auto* lrt = list->AddComponent<RectTransform>();
    lrt->anchorMin = lrt->anchorMax = {0.5f, 0.5f};
    lrt->sizeDelta = {400, 300};  // y from 330 to 630
    list->AddComponent<Image>();
    list->AddComponent<RectMask>();
    auto* scroll = list->AddComponent<ScrollList>();
    scroll->padding = 0;
    scroll->spacing = 10;
    std::vector<GameObject*> rows;
    for (int i = 0; i < 10; ++i) {
        GameObject* row = engine.CreateObject("Row " + std::to_string(i), list);
        auto* rt = row->AddComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = {0.5f, 1};
        rt->sizeDelta = {400, 100};
        row->AddComponent<Image>();
        rows.push_back(row);
    }
    rows[1]->SetActive(false);  // a hidden row takes no place
    engine.Step(1.0 / 60);
    auto top = [&](int i) {
        Rect r;
        EXPECT_TRUE(ScreenRectOf(*rows[size_t(i)], r));
        return r.y + r.h;
    };
    EXPECT_FLOAT_EQ(top(0), 630);
    EXPECT_FLOAT_EQ(top(2), 520);
    EXPECT_FLOAT_EQ(scroll->ContentHeight(), 9 * 100 + 8 * 10);
    EXPECT_EQ(engine.input().HitTest({270, 600}), rows[0]);
    EXPECT_EQ(engine.input().HitTest({270, 300}), nullptr) << "row 3 lies below the mask";

    // A finger moving up by 150 moves the rows up by 150.
    engine.input().PointerDown(0, {100, 600});
    engine.Step(1.0 / 60);
    engine.input().PointerMove(0, {100, 750});
    engine.Step(1.0 / 60);
    EXPECT_FLOAT_EQ(scroll->scroll, 150);
    EXPECT_FLOAT_EQ(top(0), 780);
    // Far past the end, the last row stops at the bottom edge; far back, the first at the top.
    engine.input().PointerMove(0, {100, 5000});
    engine.Step(1.0 / 60);
    EXPECT_FLOAT_EQ(scroll->scroll, 980 - 300);
    EXPECT_FLOAT_EQ(top(9) - 100, 330);
    engine.input().PointerMove(0, {100, -5000});
    engine.Step(1.0 / 60);
    EXPECT_FLOAT_EQ(scroll->scroll, 0);
    engine.input().PointerUp(0, {100, -5000});
    engine.Step(1.0 / 60);
    engine.input().PointerMove(0, {100, 400});
    engine.Step(1.0 / 60);
    EXPECT_FLOAT_EQ(scroll->scroll, 0) << "no drag once the finger is up";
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
    float t = -ray.origin.y / ray.direction.y;  // onto the ground plane y = 0
    Vec3 back = ray.At(t);
    EXPECT_NEAR(back.x, 3, 1e-3);
    EXPECT_NEAR(back.z, 4, 1e-3);
    Vec3 centre = c->WorldToScreenPoint(cam->position() + cam->forward() * 10);
    EXPECT_NEAR(centre.x, 270, 1e-2);
    EXPECT_NEAR(centre.y, 480, 1e-2);
}

}  // namespace

// Links handed over from other threads reach the game in the frame, in order, each one also the
// launch address from then on.
TEST(DeepLinksTest, LinksArriveInTheFrameInOrder) {
    Engine engine;
    DeepLinks& links = DeepLinks::Of(engine);
    links.SetLaunchAddress("hoserush://start");
    std::vector<std::string> seen;
    auto sub =
        links.deepLinkActivated.Subscribe([&](const std::string& url) { seen.push_back(url); });
    std::thread([&] {
        links.Deliver("hoserush://a");
        links.Deliver("hoserush://b");
    }).join();
    EXPECT_TRUE(seen.empty()) << "nothing before the frame";
    EXPECT_EQ(links.absoluteURL(), "hoserush://start");
    engine.Step(1.0 / 60);
    EXPECT_EQ(seen, (std::vector<std::string>{"hoserush://a", "hoserush://b"}));
    EXPECT_EQ(links.absoluteURL(), "hoserush://b");
}
