// Flat triggers in the screen's plane and widgets carried round a turned parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/platform.hpp"

using namespace hr;

namespace {

// Every contact it hears of, as "+name" for an enter and "-name" for an exit.
struct ContactLog : Component, Trigger2DListener {
    HR_COMPONENT(ContactLog)
    std::vector<std::string> heard;
    // Left empty in most uses, in which case entering destroys nothing.
    Ref<GameObject> destroyOnEnter;
    void OnTriggerEnter2D(Collider2D& other) override {
        heard.push_back("+" + other.gameObject()->name);
        if (GameObject* o = destroyOnEnter.Get()) engine().Destroy(o);
    }
    void OnTriggerExit2D(Collider2D& other) override {
        heard.push_back("-" + other.gameObject()->name);
    }
};

// Each object made here gets a log beside its collider, so contacts can be read from either side
// of a pair. Time advances in steps of 0.02, which is one fixed step, because contacts are only
// looked for then.
struct Physics2DTest : ::testing::Test {
    Engine engine;  // 540 x 960

    template <class C>
    C* Make(const char* name, Vec2 at, GameObject* parent = nullptr) {
        GameObject* o = engine.CreateObject(name, parent);
        // The depth of 5 is arbitrary for these tests, since only x and y decide an overlap.
        o->localPosition = {at.x, at.y, 5};
        o->AddComponent<ContactLog>();
        return o->AddComponent<C>();
    }
    // Works only for components whose object came from Make, as the log is used without a null
    // check.
    static std::vector<std::string>& Heard(Component* c) {
        return c->GetComponent<ContactLog>()->heard;
    }
    void FixedSteps(int n) {
        for (int i = 0; i < n; ++i) engine.Step(0.02);
    }
};

TEST_F(Physics2DTest, APairEntersOnceWhileItOverlapsAndExitsOnceWhenItParts) {
    auto* pointer = Make<BoxCollider2D>("pointer", {0, 0});
    pointer->isTrigger = true;
    // The box reaches 1 from its centre and the pin's radius is 0.5, so along x they overlap while
    // the centres are less than 1.5 apart: 1.4 is inside, 1.6 outside.
    pointer->size = {2, 2};
    auto* pin = Make<CircleCollider2D>("pin", {5, 0});
    pin->radius = 0.5f;
    FixedSteps(2);
    EXPECT_TRUE(Heard(pointer).empty());

    pin->gameObject()->localPosition = {1.4f, 0, -30};  // depth does not count in the plane
    engine.Step(0.01);                                  // no fixed step yet in this frame
    EXPECT_TRUE(Heard(pointer).empty());
    // The two half steps add up to 0.02, so the fixed step and its contact check happen now.
    engine.Step(0.01);
    EXPECT_EQ(Heard(pointer), (std::vector<std::string>{"+pin"}));
    EXPECT_EQ(Heard(pin), (std::vector<std::string>{"+pointer"}));
    FixedSteps(20);
    EXPECT_EQ(Heard(pointer).size(), 1u);

    pin->gameObject()->localPosition = {1.6f, 0, 0};  // 0.1 past the box's edge plus radius
    FixedSteps(2);
    EXPECT_EQ(Heard(pointer), (std::vector<std::string>{"+pin", "-pin"}));
    EXPECT_EQ(Heard(pin), (std::vector<std::string>{"+pointer", "-pointer"}));
    // Coming back after an exit must count as a fresh enter, not as the old contact going on.
    pin->gameObject()->localPosition = {0, 0, 0};
    FixedSteps(2);
    EXPECT_EQ(Heard(pointer).back(), "+pin");
}

TEST_F(Physics2DTest, ShapesMeetWhereTheirOutlinesTouch) {
    struct Case {
        const char* what;
        Shape2D a, b;
        bool overlap;
    };
    // The kind is left alone here, so this relies on a new Shape2D being a box. The extents are
    // half sizes, measured from the centre.
    auto box = [](Vec2 c, Vec2 half) {
        Shape2D s;
        s.center = c;
        s.half = half;
        return s;
    };
    auto circle = [](Vec2 c, float r) {
        Shape2D s;
        s.kind = Shape2D::Kind::Circle;
        s.center = c;
        s.radius = r;
        return s;
    };
    // The corner cases separate true distance from a bounding box test. From the corner (1, 1) to
    // (1.6, 1.6) is about 0.85, more than the radius 0.8, though the circle's bounding square does
    // overlap the box. From (1.5, 1.5) it is about 0.71, less than 0.75.
    const Case cases[] = {
        {"circles side by side", circle({0, 0}, 1), circle({1.99f, 0}, 1), true},
        {"circles apart", circle({0, 0}, 1), circle({2.01f, 0}, 1), false},
        {"circle off a box's corner, inside the corner's square", box({0, 0}, {1, 1}),
         circle({1.6f, 1.6f}, 0.8f), false},
        {"circle at a box's corner", box({0, 0}, {1, 1}), circle({1.5f, 1.5f}, 0.75f), true},
        {"circle over a box's side", circle({0, 1.4f}, 0.5f), box({0, 0}, {3, 1}), true},
        {"boxes apart on one axis only", box({0, 0}, {1, 1}), box({0.5f, 2.1f}, {1, 1}), false},
        {"box inside a box", box({0, 0}, {3, 3}), box({1, 1}, {0.5f, 0.5f}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.Overlaps(c.b), c.overlap);
        // Overlap has to be symmetric, and swapping the operands also runs the mixed box and
        // circle cases in both orders.
        EXPECT_EQ(c.b.Overlaps(c.a), c.overlap);
    }
}

TEST_F(Physics2DTest, OnlyPairsWithATriggerCountAndAHandlerMayDestroyTheOther) {
    auto* a = Make<CircleCollider2D>("a", {0, 0});
    auto* b = Make<CircleCollider2D>("b", {0.5f, 0});
    FixedSteps(2);
    EXPECT_TRUE(Heard(a).empty()) << "two solid colliders never report";
    EXPECT_TRUE(Heard(b).empty());

    auto* trigger = Make<CircleCollider2D>("trigger", {0.2f, 0});
    trigger->isTrigger = true;
    // The victim is named up front, so "a" is destroyed on the first enter the trigger hears,
    // whether that contact is with "a" or with "b".
    trigger->GetComponent<ContactLog>()->destroyOnEnter = a->gameObject();
    FixedSteps(1);
    // The trigger hears one of the two first and destroys "a" at the frame's end; nothing runs on
    // freed memory, and "a" leaves without an exit.
    ASSERT_FALSE(Heard(trigger).empty());
    FixedSteps(3);
    // Only "b" and the trigger remain, so the destroyed object's collider has also left the
    // physics world.
    EXPECT_EQ(PhysicsWorld2D::Of(engine).colliderCount(), 2u);
    for (const std::string& h : Heard(trigger)) EXPECT_NE(h, "-a");
    // Losing "a" must not make the lasting contact with "b" start again.
    EXPECT_EQ(std::count(Heard(trigger).begin(), Heard(trigger).end(), "+b"), 1);
}

// The canvas centre is (270, 480) on the 540 x 960 screen, and the pin sits 150 left of the
// wheel's centre. Turning the wheel must swing the pin round a circle of that radius.
TEST_F(Physics2DTest, AColliderOnAWidgetFollowsItsScreenRectangleRoundATurnedParent) {
    GameObject* canvas = engine.CreateObject("Canvas");
    canvas->AddComponent<Canvas>();
    GameObject* wheel = engine.CreateObject("Wheel", canvas);
    auto* wheelRect = wheel->AddComponent<RectTransform>();
    wheelRect->anchoredPosition = {0, 100};  // centre (270, 580)
    wheelRect->sizeDelta = {400, 400};
    GameObject* pin = engine.CreateObject("Pin", wheel);
    auto* pinRect = pin->AddComponent<RectTransform>();
    pinRect->anchoredPosition = {-150, 0};
    pinRect->sizeDelta = {10, 10};
    auto* collider = pin->AddComponent<CircleCollider2D>();
    collider->radius = 10;

    struct Case {
        float wheelTurn;
        Vec2 pinCentre;
    };
    // The last case is one full turn plus 45 degrees: 150 times cos 45 is about 106, giving 270 -
    // 106 = 164 and 580 + 106 = 686.
    const Case cases[] = {
        {0, {120, 580}},           // left of the centre
        {-90, {270, 730}},         // a quarter turn clockwise carries it to the top
        {90, {270, 430}},          // counter-clockwise: the bottom
        {-405, {164.0f, 686.1f}},  // more than a turn: up and left, 45 degrees round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wheelTurn);
        wheel->localRotation = Quat::AngleAxis(c.wheelTurn, Vec3::Forward());
        // No engine step lies between the turn and this call, so the centre has to come from the
        // current transforms, not from the last fixed step.
        Vec2 at = collider->Center();
        EXPECT_NEAR(at.x, c.pinCentre.x, 0.2f);
        EXPECT_NEAR(at.y, c.pinCentre.y, 0.2f);
        Rect r;
        ASSERT_TRUE(ScreenRectOf(*pin, r));
        EXPECT_NEAR(r.w, 10, 1e-3f) << "the rectangle itself stays upright";
        // Angles are compared modulo a full turn, so -45 and -405 count as equal.
        EXPECT_NEAR(std::fmod(ScreenTurnOf(*pin) - c.wheelTurn, 360.0f), 0, 1e-3f);
    }
}

}  // namespace
