/*
 * Drives an engine by hand, one Step at a time, and checks when components are notified, when
 * timed calls and routines resume, and what outlives a deactivation, a destruction or a scene
 * change. Probe components write their notifications into the fixture's log, which tests clear
 * between stages, while Counter components carry the routines. The steps have fixed lengths, so
 * the expected frame counts can be worked out by hand. Later tests compare world transforms with a
 * fresh walk up the parents, and check the searches for active components, the random ranges and
 * work queued for after a frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

using namespace hr;

namespace {

constexpr double kFrame = 1.0 / 60;

// Records every notification it receives, in order.
struct Probe : Component {
    HR_COMPONENT(Probe)
    std::vector<std::string>* log = nullptr;
    std::string id = "p";
    // Entries read as id, dot, notification, such as "child.OnEnable". Without a log nothing is
    // recorded, which covers whatever arrives before MakeProbe has set the pointer.
    void Note(const std::string& what) {
        if (log) log->push_back(id + "." + what);
    }
    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void Update() override { Note("Update"); }
    void FixedUpdate() override { Note("FixedUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
};

struct Counter : Component {
    HR_COMPONENT(Counter)
    int calls = 0;
    int steps = 0;
    bool finished = false;
    // The count goes up before each wait, so steps is one more than the number of waits that have
    // ended.
    Routine Count(double wait) {
        while (true) {
            ++steps;
            co_await WaitSeconds(wait);
        }
    }
    Routine CountReal(double wait) {
        while (true) {
            ++steps;
            co_await WaitRealSeconds(wait);
        }
    }
    // Started outside a frame, it passes one wait in each of the next two Steps, so finished is
    // set in the second.
    Routine Short() {
        co_await NextFrame();
        co_await NextFrame();
        finished = true;
    }
    // The handle is taken by value, so the suspended routine holds its own copy and doesn't depend
    // on the caller's variable.
    Routine WaitOther(RoutineHandle other) {
        co_await WaitFor(other);
        ++calls;
    }
};

struct EngineTest : ::testing::Test {
    std::vector<std::string> log;  // outlives the engine, which notifies on teardown
    Engine engine;
    // The log is set only after AddComponent returns, so anything the probe is told inside that
    // call is lost. A test that wants to see Awake has to add the probe under an inactive object.
    Probe* MakeProbe(GameObject* o, std::string id) {
        auto p = o->AddComponent<Probe>();
        p->log = &log;
        p->id = std::move(id);
        return p;
    }
};

TEST_F(EngineTest, NotificationOrderOnActivationAndDestruction) {
    GameObject* parent = engine.CreateObject("parent");
    // Switched off before the probes are added, so that Awake and OnEnable wait for
    // SetActive(true) and reach a log that is already set.
    parent->SetActive(false);
    GameObject* child = engine.CreateObject("child", parent);
    MakeProbe(parent, "parent");
    MakeProbe(child, "child");
    EXPECT_TRUE(log.empty()) << "creation waits for the first activation";

    parent->SetActive(true);
    EXPECT_EQ(log, (std::vector<std::string>{"parent.Awake", "parent.OnEnable", "child.Awake",
                                             "child.OnEnable"}));
    log.clear();

    engine.Step(kFrame);
    // Start once before the first update; no fixed step yet in the first 1/60 s.
    EXPECT_EQ(log, (std::vector<std::string>{"parent.Start", "child.Start", "parent.Update",
                                             "child.Update"}));
    log.clear();

    parent->SetActive(false);
    EXPECT_EQ(log, (std::vector<std::string>{"child.OnDisable", "parent.OnDisable"}))
        << "exit children first";
    log.clear();
    parent->SetActive(true);
    engine.Step(kFrame);
    // The log was cleared before the object was switched on again, so a count of 0 means that
    // Awake and Start did not come a second time.
    EXPECT_EQ(std::count(log.begin(), log.end(), "parent.Awake"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "parent.Start"), 0) << "start runs once";
    log.clear();

    engine.Destroy(parent);
    EXPECT_TRUE(log.empty()) << "destruction waits for the end of the frame";
    engine.Step(kFrame);
    // Only the last four entries count, since the frame may log other notifications before them.
    // Both objects are disabled before either is destroyed, the child first each time.
    auto tail = std::vector<std::string>(log.end() - 4, log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"child.OnDisable", "parent.OnDisable",
                                              "child.OnDestroy", "parent.OnDestroy"}));
    EXPECT_EQ(engine.Find("parent"), nullptr);
}

TEST_F(EngineTest, TimedCallSurvivesDeactivationButNotDestruction) {
    GameObject* a = engine.CreateObject("a");
    GameObject* b = engine.CreateObject("b");
    auto* ca = a->AddComponent<Counter>();
    auto* cb = b->AddComponent<Counter>();
    int ranA = 0, ranB = 0;
    ca->Invoke(0.5, [&] { ++ranA; });
    cb->Invoke(0.5, [&] { ++ranB; });
    a->SetActive(false);
    engine.Destroy(b);
    // Sixty frames make one second, twice the 0.5 s delay, so a call that has not run by then is
    // not coming.
    for (int i = 0; i < 60; ++i) engine.Step(kFrame);
    EXPECT_EQ(ranA, 1);
    EXPECT_EQ(ranB, 0);
}

TEST_F(EngineTest, TimedCallRunsAtTheFirstFrameAtOrAfterItsTime) {
    auto* c = engine.CreateObject("a")->AddComponent<Counter>();
    double ranAt = -1;
    c->Invoke(2.0, [&] { ranAt = engine.time().time; });
    int frames = 0;
    // The start value of -1 means not yet run, and the limit of 1000 frames ends the loop if the
    // call never comes. Steps of 0.1 s reach 2.0 s on the 20th frame; the time is compared with a
    // tolerance because 0.1 has no exact binary form.
    while (ranAt < 0 && frames < 1000) {
        engine.Step(0.1);
        ++frames;
    }
    EXPECT_EQ(frames, 20);
    EXPECT_NEAR(ranAt, 2.0, 1e-9);
}

TEST_F(EngineTest, RoutineEndsWhenItsObjectIsDeactivated) {
    GameObject* o = engine.CreateObject("o");
    auto* c = o->AddComponent<Counter>();
    RoutineHandle h = c->StartRoutine(c->Count(0.03));
    EXPECT_EQ(c->steps, 1) << "the first step runs at once";
    // Two frames make 0.033 s, the first total to reach 0.03 s. Six frames therefore end three
    // waits, which with the first step gives 4.
    for (int i = 0; i < 6; ++i) engine.Step(kFrame);
    EXPECT_EQ(c->steps, 4) << "a 0.03 s wait at 60 frames per second takes two frames";
    o->SetActive(false);
    EXPECT_FALSE(h.Running());
    o->SetActive(true);
    for (int i = 0; i < 6; ++i) engine.Step(kFrame);
    EXPECT_EQ(c->steps, 4) << "reactivation does not restart it";
}

TEST_F(EngineTest, TimeScaleZeroFreezesGameTimeButNotRealTime) {
    GameObject* o = engine.CreateObject("o");
    auto* game = o->AddComponent<Counter>();
    // A second Counter on the same object, so that the game-time and real-time routines each have
    // their own step count.
    auto* real = o->AddComponent<Counter>();
    auto* probe = MakeProbe(o, "p");
    (void)probe;
    int invoked = 0;
    game->Invoke(0.1, [&] { ++invoked; });
    game->StartRoutine(game->Count(0.1));
    real->StartRoutine(real->CountReal(0.1));
    engine.SetTimeScale(0);
    log.clear();
    for (int i = 0; i < 60; ++i) engine.Step(kFrame);
    EXPECT_EQ(invoked, 0);
    EXPECT_EQ(game->steps, 1);
    // A 0.1 s wait takes six frames, or seven if rounding leaves the sixth just short. Sixty
    // frames hold at least eight waits of seven, and the first step makes 9.
    EXPECT_GE(real->steps, 9);
    EXPECT_EQ(std::count(log.begin(), log.end(), "p.FixedUpdate"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "p.Update"), 60) << "frames still run";
    EXPECT_DOUBLE_EQ(engine.time().time, 0);
    engine.SetTimeScale(1);
    // One step as long as the whole delay: the call kept its full 0.1 s through the freeze and
    // falls due now.
    engine.Step(0.1);
    EXPECT_EQ(invoked, 1);
}

TEST_F(EngineTest, FixedStepsFollowGameTime) {
    auto* p = MakeProbe(engine.CreateObject("o"), "p");
    (void)p;
    for (int i = 0; i < 60; ++i) engine.Step(kFrame);
    // Sixty frames are one second of game time, and 50 fixed steps in it make 0.02 s each. Frames
    // and fixed steps don't pair up, so some frames run none.
    EXPECT_EQ(std::count(log.begin(), log.end(), "p.FixedUpdate"), 50);
}

TEST_F(EngineTest, RoutineWaitsForAnotherRoutine) {
    auto* c = engine.CreateObject("o")->AddComponent<Counter>();
    RoutineHandle shortOne = c->StartRoutine(c->Short());
    c->StartRoutine(c->WaitOther(shortOne));
    engine.Step(kFrame);
    EXPECT_EQ(c->calls, 0);
    // Short ends in this Step. Whether the waiting routine resumes in the same frame or the next
    // is left open; calls is checked only after one more Step.
    engine.Step(kFrame);
    EXPECT_TRUE(c->finished);
    engine.Step(kFrame);
    EXPECT_EQ(c->calls, 1);
}

TEST_F(EngineTest, SceneLoadHappensAtEndOfFrameAndKeepsMarkedObjects) {
    engine.SetSceneList({{"a", "a.json"}, {"b", "b.json"}});
    GameObject* kept = engine.CreateObject("kept");
    MakeProbe(kept, "kept");
    engine.DontDestroyOnLoad(kept);
    GameObject* gone = engine.CreateObject("gone");
    MakeProbe(gone, "gone");
    // Called directly, with no Step after it, so the old scene's objects must already be gone, and
    // told so, when it returns.
    engine.BuildScene(nlohmann::json{{"objects", nlohmann::json::array()}}, "b", 1, nullptr);
    EXPECT_NE(engine.Find("kept"), nullptr);
    EXPECT_EQ(engine.Find("gone"), nullptr);
    EXPECT_NE(std::find(log.begin(), log.end(), "gone.OnDestroy"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "kept.OnDestroy"), log.end());
}

namespace {
// Moves its own object out of the scene from inside Awake, that is, while the scene's roots are
// still being woken.
struct Keeper : Component {
    HR_COMPONENT(Keeper)
    void Awake() override { engine().DontDestroyOnLoad(gameObject()); }
};
// The list is static and so shared by every instance and kept between tests; a test clears it
// before building its scene.
struct Waker : Component {
    HR_COMPONENT(Waker)
    static inline std::vector<std::string> woken;
    void Awake() override { woken.push_back(gameObject()->name); }
};
}  // namespace

TEST_F(EngineTest, ARootKeptAcrossLoadsWhileItWakesLeavesTheNextRootsToWake) {
    engine.registry().Register<Keeper>();
    engine.registry().Register<Waker>();
    Waker::woken.clear();
    auto node = [](const char* name, bool keep) {
        nlohmann::json comps = nlohmann::json::array();
        if (keep) comps.push_back({{"type", "Keeper"}});
        comps.push_back({{"type", "Waker"}});
        return nlohmann::json{{"name", name}, {"components", comps}};
    };
    // A and B leave the scene's roots while these are being woken. In a plain walk by index,
    // removing A at 0 would move B to 0 while the walk went on to 1, and B would never wake.
    engine.BuildScene({{"objects", {node("A", true), node("B", true), node("C", false)}}}, "s", 0,
                      nullptr);
    EXPECT_EQ(Waker::woken, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(engine.keptScene().roots().size(), 2u);
    EXPECT_TRUE(engine.Find("C")->activeInHierarchy());
}

TEST_F(EngineTest, AControlKeptAcrossLoadsReachesTheReloadedScenesObjectByItsPath) {
    RegisterPlatformComponents(engine.registry());
    engine.registry().Register<Keeper>();
    nlohmann::json screen = {{"name", "Screen"}, {"active", false}};
    // Targets and methods pair up by position: a click switches on "/Screen", found from the root,
    // and switches off ".", the panel itself.
    nlohmann::json panel = {{"name", "Panel"},
                            {"components",
                             {{{"type", "Keeper"}},
                              {{"type", "Button"},
                               {"onClickTargets", {"/Screen", "."}},
                               {"onClickMethods", {"SetActiveTrue", "SetActiveFalse"}}}}}};
    engine.BuildScene({{"objects", {panel, screen}}}, "game", 0, nullptr);
    Button* control = engine.Find("Panel")->GetComponent<Button>();
    ASSERT_NE(control, nullptr);
    control->Click();
    EXPECT_TRUE(engine.Find("Screen")->activeSelf());
    // The game scene again: the kept panel stays, its screen is a new object.
    engine.BuildScene({{"objects", {screen}}}, "game", 0, nullptr);
    ASSERT_EQ(engine.Find("Panel")->GetComponent<Button>(), control);
    GameObject* reloaded = engine.Find("Screen");
    ASSERT_FALSE(reloaded->activeSelf());
    // The first click switched the panel off and it was kept in that state, so it is switched on
    // again before the second click.
    engine.Find("Panel")->SetActive(true);
    control->Click();
    EXPECT_TRUE(reloaded->activeSelf()) << "the new scene's object, by the bound one's path";
    EXPECT_FALSE(engine.Find("Panel")->activeSelf()) << "a relative target is still its own";
}

TEST_F(EngineTest, RefReadsNullAfterDestruction) {
    GameObject* o = engine.CreateObject("o");
    Ref<Counter> ref(o->AddComponent<Counter>());
    EXPECT_TRUE(ref);
    engine.Destroy(o);
    EXPECT_TRUE(ref) << "still there until the end of the frame";
    engine.Step(kFrame);
    EXPECT_FALSE(ref);
}

// The world transform walked up the parents afresh, by the same operations as the engine.
struct FreshPose {
    Vec3 position, scale;
    Quat rotation;
    Mat4 matrix;
};
// Works from the root down by recursion. With an unrotated parent at x 10 and scale 2, a child at
// local x 3 lands at 10 + 2 * 3 = 16. The order of operations has to stay the same as the
// engine's: floating-point results depend on grouping, and the comparison allows no difference
// even in the last bit.
FreshPose Fresh(const GameObject& o) {
    Mat4 local = Mat4::TRS(o.localPosition, o.localRotation, o.localScale);
    if (!o.parent()) return {o.localPosition, o.localScale, o.localRotation, local};
    FreshPose p = Fresh(*o.parent());
    return {p.position + p.rotation * Scale(p.scale, o.localPosition), Scale(p.scale, o.localScale),
            p.rotation * o.localRotation, p.matrix * local};
}
// Compares bytes because == takes 0.0 and -0.0 as equal. It suits only plain types without
// padding, whose stray bytes could differ between equal values.
template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST_F(EngineTest, WorldTransformsFollowEveryChangeToTheBit) {
    GameObject* top = engine.CreateObject("top");
    GameObject* mid = engine.CreateObject("mid", top);
    GameObject* leaf = engine.CreateObject("leaf", mid);
    GameObject* other = engine.CreateObject("other");
    top->localPosition = {1.5f, -2, 3};
    top->localRotation = Quat::Euler({10, 20, 30});
    mid->localPosition = {0.1f, 0.2f, 0.3f};
    mid->localScale = {2, 0.5f, 3};
    leaf->localPosition = {4, 5, 6};
    leaf->localRotation = Quat::Euler({-40, 5, 0});
    other->localPosition = {-7, 0, 2};
    other->localRotation = Quat::Euler({0, 90, 0});
    struct Case {
        const char* change;
        std::function<void()> apply;
    };
    // The cases build on each other, so their order matters. The middle object can go under the
    // leaf only because the leaf has moved to another parent by then; at the end the chain is
    // other, leaf, mid, with top on its own.
    const Case cases[] = {
        {"the top object moves", [&] { top->localPosition.x += 0.25f; }},
        {"the middle one turns",
         [&] {
             mid->localRotation = Quat::Euler({0, 33, 0});
         }},
        {"the leaf's own scale", [&] { leaf->localScale.y = 4; }},
        {"a zero that turns negative", [&] { mid->localPosition.y = -0.0f; }},
        {"a move through SetPosition",
         [&] {
             leaf->SetPosition({9, 9, 9});
         }},
        {"a turn through SetRotation",
         [&] {
             mid->SetRotation(Quat::Euler({5, 6, 7}));
         }},
        {"the leaf moves under another parent", [&] { leaf->SetParent(other, false); }},
        {"the middle one becomes a root", [&] { mid->SetParent(nullptr); }},
        {"the middle one goes under the leaf", [&] { mid->SetParent(leaf); }},
        {"nothing changes", [] {}},
    };
    for (const Case& c : cases) {
        uint64_t before[] = {top->TransformStamp(), mid->TransformStamp(), leaf->TransformStamp(),
                             other->TransformStamp()};
        FreshPose was[] = {Fresh(*top), Fresh(*mid), Fresh(*leaf), Fresh(*other)};
        c.apply();
        int i = 0;
        // The same order as in before and was, which i indexes; a new object has to be added to
        // all three.
        for (GameObject* o : {top, mid, leaf, other}) {
            FreshPose want = Fresh(*o);
            EXPECT_TRUE(SameBits(o->position(), want.position)) << c.change << ": " << o->name;
            EXPECT_TRUE(SameBits(o->rotation(), want.rotation)) << c.change << ": " << o->name;
            EXPECT_TRUE(SameBits(o->lossyScale(), want.scale)) << c.change << ": " << o->name;
            EXPECT_TRUE(SameBits(o->LocalToWorld(), want.matrix)) << c.change << ": " << o->name;
            // A change of rotation or scale shows in the matrix, so these two comparisons are
            // enough. The stamp must change exactly when the result does: moving top gives mid and
            // leaf new stamps too, but not other.
            bool moved =
                !SameBits(was[i].matrix, want.matrix) || !SameBits(was[i].position, want.position);
            if (moved)
                EXPECT_NE(o->TransformStamp(), before[i]) << c.change << ": " << o->name;
            else
                EXPECT_EQ(o->TransformStamp(), before[i])
                    << c.change << ": " << o->name << " keeps its cached transform";
            ++i;
        }
    }
}

// The walks for active components stop at an inactive object: what lies under it counts again as
// soon as it is switched on, and with includeInactive everything does.
TEST_F(EngineTest, ActiveWalksFindWhatIsActiveAtAnyDepthAndNothingUnderAnInactiveObject) {
    GameObject* levels = engine.CreateObject("Levels");
    GameObject* shown = engine.CreateObject("Shown", levels);
    GameObject* hidden = engine.CreateObject("Hidden", levels);
    hidden->SetActive(false);
    Counter* top = levels->AddComponent<Counter>();
    Counter* deep =
        engine.CreateObject("Deep", engine.CreateObject("Street", shown))->AddComponent<Counter>();
    Counter* under = engine.CreateObject("Under", engine.CreateObject("Street", hidden))
                         ->AddComponent<Counter>();
    using List = std::vector<Counter*>;
    // The lists are compared in order as well: the parent's component first, then those below it,
    // with Shown's branch ahead of Hidden's.
    EXPECT_EQ(engine.FindObjectsOfType<Counter>(), (List{top, deep}));
    EXPECT_EQ(engine.FindObjectsOfType<Counter>(true), (List{top, deep, under}));
    EXPECT_EQ(hidden->GetComponentInChildren<Counter>(), nullptr);
    EXPECT_EQ(hidden->GetComponentInChildren<Counter>(true), under);
    hidden->SetActive(true);
    EXPECT_EQ(engine.FindObjectsOfType<Counter>(), (List{top, deep, under}));
    EXPECT_EQ(hidden->GetComponentInChildren<Counter>(), under);
    shown->SetActive(false);
    EXPECT_EQ(engine.FindObjectsOfType<Counter>(), (List{top, under}));
    // The search begins with the object itself, so it gives top and not one from below.
    EXPECT_EQ(levels->GetComponentInChildren<Counter>(), top);
}

TEST(RandomTest, RangesAndSeeds) {
    Random a(42), b(42);
    bool sawMin = false, sawMaxMinusOne = false;
    for (int i = 0; i < 2000; ++i) {
        int x = a.Range(0, 3);
        ASSERT_EQ(x, b.Range(0, 3));
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 3) << "the upper bound is excluded";
        // The two flags prove that both ends of 0 to 2 come up; in 2000 draws, missing one by
        // chance is practically impossible.
        sawMin |= x == 0;
        sawMaxMinusOne |= x == 2;
        float f = a.Range(1.0f, 3.0f);
        // The result is not needed, but b must make the same draws as a, or the next integer
        // comparison would read different places in the two sequences.
        b.Range(1.0f, 3.0f);
        ASSERT_GE(f, 1.0f);
        ASSERT_LE(f, 3.0f);
    }
    EXPECT_TRUE(sawMin && sawMaxMinusOne);
    // An empty range gives its lower bound, although the upper bound is otherwise excluded.
    EXPECT_EQ(a.Range(5, 5), 5);
    EXPECT_NE(Random(1).NextU32(), Random(2).NextU32());
}

}  // namespace

// Work that must not run inside a frame (a watched run's start) runs once the frame has ended,
// its destruction included, and before the next frame begins; work it queues waits a frame.
TEST_F(EngineTest, WorkAfterAFrameRunsBetweenItAndTheNext) {
    GameObject* victim = engine.CreateObject("victim");
    Ref<GameObject> held(victim);
    std::vector<std::string> order;
    engine.Destroy(victim);
    engine.AfterFrame([&] {
        // held reads null only once the destruction is complete, so this entry shows on which side
        // of it the work ran.
        order.push_back(held ? "before the frame's end" : "after the frame's end");
        order.push_back("frame " + std::to_string(engine.time().frameCount));
        engine.AfterFrame(
            [&] { order.push_back("next " + std::to_string(engine.time().frameCount)); });
    });
    EXPECT_TRUE(order.empty()) << "nothing runs outside a frame's end";
    engine.Step(1.0 / 60);
    engine.Step(1.0 / 60);
    // The work queued in frame 1 still sees frame count 1, as the next frame has not begun. What
    // it queues itself waits for the second Step and so sees 2.
    EXPECT_EQ(order, (std::vector<std::string>{"after the frame's end", "frame 1", "next 2"}));
}
