/*
 * Checks the physics layer from outside: trigger contacts, shape overlaps, ray and segment casts,
 * and falling bodies. The fixture's helpers build objects in one engine; tests then write
 * transforms directly and read back the names a TriggerLog gathered or the RaycastHit a cast
 * filled. Trigger contacts and falling need a Step that completes a fixed step, while overlaps and
 * casts can be asked for straight after a change. Tables of cases hold the expected result per
 * row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

using namespace hr;

namespace {

// Remembers every trigger contact it is told about, by the other object's name.
struct TriggerLog : Component {
    HR_COMPONENT(TriggerLog)
    std::vector<std::string> entered;
    // Stores the name of the object that carries the other collider, so a child's collider is
    // logged under the child's name, not its parent's.
    void OnTriggerEnter(Collider& other) override { entered.push_back(other.gameObject()->name); }
};

struct PhysicsTest : ::testing::Test {
    Engine engine;

    template <class C>
    C* Make(const char* name, Vec3 at, GameObject* parent = nullptr) {
        GameObject* o = engine.CreateObject(name, parent);
        o->localPosition = at;
        return o->AddComponent<C>();
    }
    // A waypoint-like trigger box and a unit with a sphere and a kinematic body.
    BoxCollider* Waypoint(Vec3 at) {
        auto* box = Make<BoxCollider>("waypoint", at);
        box->isTrigger = true;
        box->size = {2, 2, 2};
        box->gameObject()->AddComponent<TriggerLog>();
        return box;
    }
    // Kinematic, so that gravity leaves it alone and the tests move it through localPosition. With
    // body false the object has no Rigidbody at all.
    SphereCollider* Unit(Vec3 at, bool body = true) {
        auto* s = Make<SphereCollider>("unit", at);
        if (body) s->gameObject()->AddComponent<Rigidbody>()->isKinematic = true;
        s->gameObject()->AddComponent<TriggerLog>();
        return s;
    }
    static TriggerLog& LogOf(Component* c) { return *c->GetComponent<TriggerLog>(); }
};

TEST_F(PhysicsTest, TriggerEntersOncePerNewOverlapAtFixedStepsAndAgainAfterSeparating) {
    auto* wp = Waypoint({0, 0, 0});
    auto* unit = Unit({10, 0, 0});
    engine.Step(0.02);
    EXPECT_TRUE(LogOf(wp).entered.empty());

    // At 1.2 the sphere of radius 0.5 reaches in to 0.7, past the box's side at 1. The move alone
    // reports nothing: the first 0.01 s leaves the 0.02 s fixed step unfilled, the second
    // completes it.
    unit->gameObject()->localPosition = {1.2f, 0, 0};
    engine.Step(0.01);  // no fixed step yet in this frame
    EXPECT_TRUE(LogOf(wp).entered.empty());
    engine.Step(0.01);
    ASSERT_EQ(LogOf(wp).entered, std::vector<std::string>{"unit"});
    EXPECT_EQ(LogOf(unit).entered, std::vector<std::string>{"waypoint"});

    for (int i = 0; i < 30; ++i) engine.Step(1.0 / 60);  // staying inside enters nothing more
    EXPECT_EQ(LogOf(wp).entered.size(), 1u);

    // Each move gets its own 0.02 s, so one fixed step sees the pair apart (the sphere ends at
    // 4.5, the box at 1) and the next sees it overlap again.
    unit->gameObject()->localPosition = {5, 0, 0};
    engine.Step(0.02);
    unit->gameObject()->localPosition = {0, 0, 0};
    engine.Step(0.02);
    EXPECT_EQ(LogOf(wp).entered.size(), 2u);
    EXPECT_EQ(LogOf(unit).entered.size(), 2u);

    // Leaving the world and coming back counts as a new overlap, also within one fixed step.
    unit->SetEnabled(false);
    unit->SetEnabled(true);
    engine.Step(0.02);
    EXPECT_EQ(LogOf(wp).entered.size(), 3u);
}

// The three others all overlap the waypoint, so position rules nothing out. Only waypoint and
// solid have both a trigger and a Rigidbody between them: still and wall bring no body, and solid
// with wall has no trigger.
TEST_F(PhysicsTest, TriggersNeedARigidbodyOnOneSideAndATriggerOnOne) {
    auto* wp = Waypoint({0, 0, 0});
    auto* still = Unit({0.5f, 0, 0}, /*body=*/false);  // two volumes without bodies never meet
    auto* solid = Unit({-0.5f, 0, 0});
    auto* wall = Make<BoxCollider>("wall", {-0.5f, 0, 0});  // solid against solid: no trigger
    wall->gameObject()->AddComponent<TriggerLog>();
    engine.Step(0.02);
    EXPECT_EQ(LogOf(wp).entered, std::vector<std::string>{"unit"});
    EXPECT_TRUE(LogOf(still).entered.empty());
    EXPECT_EQ(LogOf(solid).entered, std::vector<std::string>{"waypoint"});
    EXPECT_TRUE(LogOf(wall).entered.empty());
}

TEST_F(PhysicsTest, BodyOnAParentHearsItsChildCollidersTriggers) {
    auto* wp = Waypoint({0, 0, 0});
    GameObject* unit = engine.CreateObject("civilian");
    unit->AddComponent<Rigidbody>()->isKinematic = true;
    // The log sits beside the Rigidbody on the parent while the collider is on the child: the
    // contact reaches the body's object, yet the waypoint is told the child's name.
    unit->AddComponent<TriggerLog>();
    auto* feet = Make<CapsuleCollider>("feet", {0, 0, 0}, unit);
    feet->isTrigger = true;
    unit->localPosition = {0, 0, 8};
    engine.Step(0.02);
    EXPECT_TRUE(LogOf(wp).entered.empty());
    unit->localPosition = {0, 0, 1};
    engine.Step(0.02);
    EXPECT_EQ(LogOf(wp).entered, std::vector<std::string>{"feet"});
    EXPECT_EQ(unit->GetComponent<TriggerLog>()->entered, std::vector<std::string>{"waypoint"});
}

TEST_F(PhysicsTest, ShapesOverlapUnderRotationAndScale) {
    struct Case {
        const char* what;
        Vec3 boxAt, boxEuler, boxScale;
        int other;  // 0 box 1x1x1, 1 sphere r 0.5, 2 capsule r 0.5 h 2
        Vec3 otherAt, otherEuler;
        bool overlaps;
    };
    // Rows sit close to the limit. The turned box reaches half its diagonal, 0.707, which with the
    // other's 0.5 makes 1.207, enough for 1.15. A sphere at 0.9, 0.9 is 0.4 from the edge on both
    // axes, so 0.566 away and beyond its radius of 0.5; at 0.8 it is 0.424. The lying capsule's
    // core begins at z 0.5, level with the box's side, so height decides: 0.9 leaves 0.4, 1.1
    // leaves 0.6.
    const Case cases[] = {
        {"boxes side by side", {0, 0, 0}, {}, {1, 1, 1}, 0, {1.05f, 0, 0}, {}, false},
        {"boxes just touching through", {0, 0, 0}, {}, {1, 1, 1}, 0, {0.95f, 0, 0}, {}, true},
        {"turned box reaches further",
         {0, 0, 0},
         {0, 45, 0},
         {1, 1, 1},
         0,
         {1.15f, 0, 0},
         {},
         true},
        {"turned boxes edge gap",
         {0, 0, 0},
         {0, 45, 0},
         {1, 1, 1},
         0,
         {1.15f, 0, 1.15f},
         {0, 45, 0},
         false},
        {"scaled box", {0, 0, 0}, {}, {4, 1, 1}, 0, {2.3f, 0, 0}, {}, true},
        {"sphere near a corner", {0, 0, 0}, {}, {1, 1, 1}, 1, {0.9f, 0.9f, 0}, {}, false},
        {"sphere into a corner", {0, 0, 0}, {}, {1, 1, 1}, 1, {0.8f, 0.8f, 0}, {}, true},
        {"sphere on a face", {0, 0, 0}, {}, {1, 1, 1}, 1, {0.95f, 0, 0}, {}, true},
        {"capsule standing beside", {0, 0, 0}, {}, {1, 1, 1}, 2, {1.1f, 0, 0}, {}, false},
        {"capsule cap above", {0, 0, 0}, {}, {1, 1, 1}, 2, {0, 1.45f, 0}, {}, true},
        {"capsule lying across", {0, 0, 0}, {}, {1, 1, 1}, 2, {0, 0.9f, 1.0f}, {90, 0, 0}, true},
        {"capsule lying clear", {0, 0, 0}, {}, {1, 1, 1}, 2, {0, 1.1f, 1.0f}, {90, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        GameObject* a = e.CreateObject("box");
        a->localPosition = c.boxAt;
        a->localRotation = Quat::Euler(c.boxEuler);
        a->localScale = c.boxScale;
        auto* box = a->AddComponent<BoxCollider>();
        GameObject* b = e.CreateObject("other");
        b->localPosition = c.otherAt;
        b->localRotation = Quat::Euler(c.otherEuler);
        Collider* other = nullptr;
        if (c.other == 0) other = b->AddComponent<BoxCollider>();
        if (c.other == 1) other = b->AddComponent<SphereCollider>();
        if (c.other == 2) other = b->AddComponent<CapsuleCollider>();
        // No step runs between placing the objects and asking. Both directions are asked, because
        // the answer must not depend on which shape is the caller.
        EXPECT_EQ(box->Overlaps(*other), c.overlaps);
        EXPECT_EQ(other->Overlaps(*box), c.overlaps);
    }
}

TEST_F(PhysicsTest, RaycastFindsTheNearestSolidColliderOnTheMaskWithinReach) {
    // The box's front face is at 5 - 0.5 = 4.5 and the sphere's at 10 - 0.5 = 9.5; the reaches of
    // 4.4 and 9.4 below stop just short of them.
    auto* nearBox = Make<BoxCollider>("near", {0, 0, 5});
    nearBox->gameObject()->layer = Layers::NameToLayer("Buildings");
    auto* farSphere = Make<SphereCollider>("far", {0, 0, 10});
    farSphere->gameObject()->layer = Layers::NameToLayer("Units");
    auto* ghost = Make<BoxCollider>("ghost", {0, 0, 2});
    ghost->isTrigger = true;
    Ray ray{{0, 0, 0}, {0, 0, 1}};
    RaycastHit hit;

    ASSERT_TRUE(Physics::Raycast(ray, 100, Layers::kAll, hit));  // the trigger is passed
    EXPECT_EQ(hit.collider, nearBox);
    EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.point.z, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.normal.z, -1, 1e-4f);

    ASSERT_TRUE(Physics::Raycast(ray, 100, Layers::GetMask("Units"), hit));
    EXPECT_EQ(hit.gameObject(), farSphere->gameObject());
    EXPECT_NEAR(hit.distance, 9.5f, 1e-4f);

    EXPECT_FALSE(Physics::Raycast(ray, 4.4f, Layers::kAll, hit));
    EXPECT_FALSE(Physics::Raycast(ray, 9.4f, Layers::GetMask("Units"), hit));
    EXPECT_FALSE(Physics::Raycast(ray, 100, Layers::GetMask("Water"), hit));

    // A ray that starts inside a collider does not hit it.
    ASSERT_TRUE(Physics::Raycast(Ray{{0, 0, 5}, {0, 0, 1}}, 100, Layers::kAll, hit));
    EXPECT_EQ(hit.collider, farSphere);

    // Gone from the world once destroyed.
    engine.Destroy(nearBox->gameObject());
    engine.Step(1.0 / 60);
    ASSERT_TRUE(Physics::Raycast(ray, 100, Layers::kAll, hit));
    EXPECT_EQ(hit.collider, farSphere);
}

// Shapes are kept between queries: each change that moves or resizes one must still be seen.
TEST_F(PhysicsTest, ACastSeesEveryChangeSinceTheLastOne) {
    GameObject* street = engine.CreateObject("street");
    auto* box = Make<BoxCollider>("box", {0, 0, 5}, street);
    auto* ball = Make<SphereCollider>("ball", {0, 0, 20});
    auto* pole = Make<CapsuleCollider>("pole", {0, -10, 30});
    struct Case {
        const char* change;
        std::function<void()> apply;
        Collider* hitCollider;
        float distance;
    };
    // Rows add up, so their order matters. The box starts at 5 - 0.5 = 4.5; the parent's 2 makes
    // 6.5, size 3 gives 7 - 1.5 = 5.5 and the centre offset 6.5 again. The ball's radius 2 at
    // scale 0.5 counts as 1, hence 20 - 1 = 19. The pole at y -10 grows to half height 11, so its
    // top reaches y 1 and crosses the ray.
    const Case cases[] = {
        {"as made", [] {}, box, 4.5f},
        {"the parent moves", [&] { street->localPosition.z = 2; }, box, 6.5f},
        {"the box grows", [&] { box->size.z = 3; }, box, 5.5f},
        {"its centre moves",
         [&] {
             box->center = {0, 0, 1};
         },
         box, 6.5f},
        {"the parent takes it off the ray", [&] { street->localPosition.x = 5; }, ball, 19.5f},
        {"the ball swells", [&] { ball->radius = 2; }, ball, 18},
        {"the ball's object shrinks",
         [&] {
             ball->gameObject()->localScale = {0.5f, 0.5f, 0.5f};
         },
         ball, 19},
        {"the ball steps aside and the pole rises",
         [&] {
             ball->gameObject()->localPosition.x = 10;
             pole->height = 22;
         },
         pole, 29.5f},
        {"the pole thins", [&] { pole->radius = 0.25f; }, pole, 29.75f},
    };
    for (const Case& c : cases) {
        c.apply();
        // No step lies between the change and the casts. The ray comes first, so it has to pick
        // the change up by itself; the segment over the same 100 units must then agree.
        for (bool batch : {false, true}) {
            RaycastHit hit;
            bool found =
                batch ? PhysicsWorld::Of(engine).Linecast({0, 0, 0}, {0, 0, 100}, Layers::kAll, hit)
                      : Physics::Raycast(Ray{{0, 0, 0}, {0, 0, 1}}, 100, Layers::kAll, hit);
            ASSERT_TRUE(found) << c.change;
            EXPECT_EQ(hit.collider, c.hitCollider) << c.change;
            EXPECT_NEAR(hit.distance, c.distance, 1e-3f) << c.change << (batch ? " (segment)" : "");
        }
    }
}

// The particles cast among the colliders gathered for their frame: for every segment inside the
// gathered region that must be exactly what a cast through the whole world finds.
TEST_F(PhysicsTest, CastsAmongGatheredTargetsHitWhatCastsThroughTheWorldHit) {
    GameObject* emitter = engine.CreateObject("emitter");
    emitter->AddComponent<BoxCollider>();  // its own: never hit
    auto* wall = Make<BoxCollider>("wall", {0, 0, 6});
    wall->size = {10, 10, 1};
    Make<SphereCollider>("near", {1, 0, 3});
    auto* ghost = Make<BoxCollider>("ghost", {0, 0, 2});
    ghost->isTrigger = true;
    auto* unit = Make<CapsuleCollider>("unit", {-1, 0, 4});
    unit->gameObject()->layer = Layers::NameToLayer("Units");
    Make<BoxCollider>("far", {40, 0, 0});  // outside the region
    const uint32_t mask = ~Layers::GetMask("Units");
    struct Case {
        const char* what;
        Vec3 from, to;
    };
    // The row along the face climbs from z 5.4 to 5.6 and meets the wall's face at 5.5 halfway, at
    // x 0. The emitter row starts inside the emitter's own box and leaves through its side at z
    // -0.5, so ignoring the emitter is what makes it a miss.
    const Case cases[] = {
        {"through the trigger to the wall", {0, 0, 0}, {0, 0, 9}},
        {"the sphere before the wall", {1, 0, 0}, {1, 0, 9}},
        {"past the unit's layer to the wall", {-1, 0, 0}, {-1, 0, 9}},
        {"short of everything", {0, 0, 0}, {0, 0, 1}},
        {"out of the emitter", {0, 0, 0.2f}, {0, 0, -0.9f}},
        {"along the wall's face", {-4, 0, 5.4f}, {4, 0, 5.6f}},
    };
    // Starts as a single point and grows by each segment to x -4 to 4 and z -0.9 to 9, which
    // leaves out the box at x 40.
    Bounds region{cases[0].from, cases[0].from};
    for (const Case& c : cases) {
        region.Encapsulate(c.from);
        region.Encapsulate(c.to);
    }
    PhysicsWorld& world = PhysicsWorld::Of(engine);
    // No step has run since the objects were placed, so the transforms are synced by hand before
    // gathering.
    world.SyncTransforms();
    std::vector<PhysicsWorld::CastTarget> gathered, all;
    // Mask, ignored object and region are applied while gathering, which is why CastSegmentAmong
    // takes neither a mask nor an object to skip. A null region sets no limit.
    world.GatherCastTargets(mask, emitter, &region, gathered);
    world.GatherCastTargets(mask, emitter, nullptr, all);
    EXPECT_EQ(gathered.size(), 2u);  // the wall and the sphere
    EXPECT_EQ(all.size(), 3u);       // and the far box
    for (const Case& c : cases)
        for (const auto* targets : {&gathered, &all}) {
            RaycastHit one, batch;
            bool hitOne = world.CastSegment(c.from, c.to, mask, one, emitter);
            ASSERT_EQ(PhysicsWorld::CastSegmentAmong(*targets, c.from, c.to, batch), hitOne)
                << c.what;
            if (!hitOne) continue;
            EXPECT_EQ(batch.collider, one.collider) << c.what;
            EXPECT_EQ(batch.distance, one.distance) << c.what;  // the same float
        }
}

TEST_F(PhysicsTest, RaycastHitsPointsAndNormalsOfEveryShape) {
    struct Case {
        const char* what;
        int shape;  // 0 box turned 45 degrees about Y, 1 sphere r 1, 2 capsule lying along X
        Ray ray;
        float distance;
        Vec3 normal;
    };
    // A unit box turned 45 degrees about Y has its side faces where |x| + |z| = s, about 0.707.
    // The ray at x 0.2 meets one at z = -(s - 0.2), so it travels 5 - (s - 0.2) = 5.2 - s, about
    // 4.493.
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"turned box, front right face", 0, {{0.2f, 0, -5}, {0, 0, 1}}, 5.2f - s, {s, 0, -s}},
        {"turned box from the side", 0, {{-5, 0.2f, 0.3f}, {1, 0, 0}}, 5.3f - s, {-s, 0, s}},
        {"sphere head-on", 1, {{0, 0, -5}, {0, 0, 1}}, 4, {0, 0, -1}},
        {"sphere from above", 1, {{0, 5, 0}, {0, -1, 0}}, 4, {0, 1, 0}},
        {"capsule side", 2, {{0.5f, 5, 0}, {0, -1, 0}}, 4.5f, {0, 1, 0}},
        {"capsule end cap", 2, {{5, 0, 0}, {-1, 0, 0}}, 5 - 1.5f, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        GameObject* o = e.CreateObject("shape");
        Collider* col = nullptr;
        if (c.shape == 0) {
            o->localRotation = Quat::Euler({0, 45, 0});
            col = o->AddComponent<BoxCollider>();
        } else if (c.shape == 1) {
            col = o->AddComponent<SphereCollider>();
            o->localScale = {2, 2, 2};  // radius 0.5 scaled to 1
        } else {
            // A quarter turn about Z lays the capsule's Y axis along X. Height 3 includes the
            // caps, so the end lies at 1.5 and the ray from 5 travels 3.5.
            o->localRotation = Quat::Euler({0, 0, 90});
            auto* cap = o->AddComponent<CapsuleCollider>();
            cap->radius = 0.5f;
            cap->height = 3;
            col = cap;
        }
        RaycastHit hit;
        // The fixture's engine is alive too, so the world is chosen through e; Physics::Raycast
        // takes no engine.
        ASSERT_TRUE(PhysicsWorld::Of(e).Raycast(c.ray, 100, Layers::kAll, hit));
        EXPECT_EQ(hit.collider, col);
        EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
        EXPECT_NEAR(Distance(hit.point, c.ray.At(c.distance)), 0, 1e-3f);
        EXPECT_NEAR(Distance(hit.normal, c.normal), 0, 1e-3f);
    }
}

TEST_F(PhysicsTest, FallingBodyRestsOnTheGroundAndKinematicOnesStayPut) {
    // The top face is at y 0, so the unit crate rests with its centre at 0.5.
    auto* ground = Make<BoxCollider>("ground", {0, -0.5f, 0});
    ground->size = {20, 1, 20};
    auto* crate = Make<BoxCollider>("crate", {0, 5, 0});
    auto* body = crate->gameObject()->AddComponent<Rigidbody>();
    auto* lamp = Make<SphereCollider>("lamp", {3, 5, 0});
    lamp->gameObject()->AddComponent<Rigidbody>()->isKinematic = true;

    engine.Step(0.5);
    EXPECT_LT(crate->gameObject()->position().y, 5);  // under way
    for (int i = 0; i < 180; ++i) engine.Step(1.0 / 60);
    EXPECT_NEAR(crate->gameObject()->position().y, 0.5f, 0.02f);
    EXPECT_NEAR(body->velocity.y, 0, 0.2f);
    EXPECT_EQ(lamp->gameObject()->position(), (Vec3{3, 5, 0}));

    // Time scale 0 holds a falling body in the air.
    crate->gameObject()->localPosition = {0, 4, 0};
    engine.SetTimeScale(0);
    for (int i = 0; i < 30; ++i) engine.Step(1.0 / 60);
    EXPECT_EQ(crate->gameObject()->position().y, 4);
}

}  // namespace
