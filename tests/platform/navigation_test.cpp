/*
 * Walks agents over navigation meshes built from the boxes of small levels, and checks where they
 * end up and what gets logged. The fixture makes a level with a street; tests add houses, yards
 * and agents before the first step or first SetDestination, then advance simulated time in frames
 * of 1/60 s. Progress is judged by position and by hasPath, which turns false on arrival but stays
 * true while an agent is stopped or stuck. The last test builds a similar level from scene data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

using namespace hr;

namespace {

// Distance on the ground only; height is left out, so small differences in y do not count toward
// the arrival limits.
float Flat(Vec3 a, Vec3 b) {
    return std::hypot(a.x - b.x, a.z - b.z);
}

// A street of 30 x 60 with its top at y = 0, and a long house across the middle of it.
struct NavigationTest : ::testing::Test {
    Engine engine;
    GameObject* level = nullptr;
    NavMeshSurface* surface = nullptr;

    NavigationTest() {
        level = engine.CreateObject("Level 1");
        surface = level->AddComponent<NavMeshSurface>();
        GameObject* street = engine.CreateObject("Street", level);
        // The box is centred on its position and 0.2 thick, so a centre at -0.1 puts its top at y
        // = 0.
        street->localPosition = {0, -0.1f, 0};
        street->AddComponent<NavMeshSource>()->size = {30, 0.2f, 60};
    }
    void House(Vec3 at, Vec3 size) {
        GameObject* house = engine.CreateObject("House", level);
        // The layer is set along with the collider; a house stands in the way through these two,
        // without a navigation component of its own.
        house->layer = Layers::NameToLayer("Buildings");
        house->localPosition = at;
        house->AddComponent<BoxCollider>()->size = size;
    }
    NavMeshAgent* Agent(Vec3 at, GameObject* parent = nullptr) {
        GameObject* unit = engine.CreateObject("Civilian", parent ? parent : level);
        unit->localPosition = at;
        auto* agent = unit->AddComponent<NavMeshAgent>();
        // High enough to reach walking speed within a few frames, so that distances over time
        // depend on speed rather than on the start.
        agent->acceleration = 50;
        return agent;
    }
    void Run(double seconds) {
        // The added 0.5 rounds to the nearest frame, so a product such as 5.999 gives 6 frames and
        // not 5.
        for (int i = 0; i < int(seconds * 60 + 0.5); ++i) engine.Step(1.0 / 60);
    }
};

TEST_F(NavigationTest, AgentWalksAroundABuildingToItsDestinationAndArrives) {
    House({0, 3, 0}, {20, 6, 4});  // leaves a gap of 5 on either side
    NavMeshAgent* agent = Agent({0, 0, -12});
    engine.Step(1.0 / 60);
    ASSERT_TRUE(surface->isBuilt());
    ASSERT_TRUE(agent->SetDestination({0, 0, 12}));
    EXPECT_TRUE(agent->hasPath());

    GameObject* unit = agent->gameObject();
    float widest = 0;
    bool facedItsMotion = false;
    int frames = 0;
    // The frame limit of 30 simulated seconds ends the loop for an agent that never arrives; the
    // check on hasPath after it then fails.
    while (agent->hasPath() && frames++ < 60 * 30) {
        engine.Step(1.0 / 60);
        Vec3 p = unit->position();
        // The footprint of the house: 20 x 4 around the origin is 10 to either side in x and 2 in
        // z.
        ASSERT_FALSE(std::fabs(p.x) < 10 && std::fabs(p.z) < 2)
            << "walked through the house at x " << p.x << " z " << p.z;
        EXPECT_NEAR(p.y, 0, 0.01f);  // on the ground
        widest = std::max(widest, std::fabs(p.x));
        Vec3 v = agent->velocity();
        // Slow frames are skipped because the direction means little near standstill. A dot
        // product above 0.9 puts the facing within about 26 degrees of the motion.
        if (v.Length() > 1 && Dot(unit->forward(), v.Normalized()) > 0.9f) facedItsMotion = true;
    }
    EXPECT_FALSE(agent->hasPath());
    EXPECT_LT(Flat(unit->position(), {0, 0, 12}), 0.5f);
    // The house ends at x = 10, so a way around it has to go farther out than that.
    EXPECT_GT(widest, 10);
    EXPECT_TRUE(facedItsMotion);
    EXPECT_LT(agent->remainingDistance(), 0.5f);
}

TEST_F(NavigationTest, DestinationsOffTheMeshAreRefusedWithALogLine) {
    NavMeshAgent* agent = Agent({0, 0, 0});
    engine.Step(1.0 / 60);
    // Three ways to miss the mesh: far outside in both directions, beyond the street's end at z =
    // 30, and 30 above walkable ground.
    for (Vec3 off : {Vec3{100, 0, 100}, Vec3{0, 0, 45}, Vec3{0, 30, 0}}) {
        LogCapture log;
        EXPECT_FALSE(agent->SetDestination(off));
        EXPECT_TRUE(log.Contains(LogLevel::Warning, "off the navigation mesh of 'Level 1'"));
        EXPECT_TRUE(log.Contains("Level 1/Civilian"));
    }
    EXPECT_FALSE(agent->hasPath());
    Vec3 on;
    // The search distance is 2: a point 1 above the street is moved down onto it, while one 5
    // above is out of range.
    EXPECT_TRUE(surface->SamplePosition({3, 1, 3}, 2, on));
    EXPECT_NEAR(on.y, 0, 0.01f);
    EXPECT_FALSE(surface->SamplePosition({3, 5, 3}, 2, on));
}

TEST_F(NavigationTest, AGroundlessLevelLogsWhyItHasNoMeshAndItsAgentsCannotMove) {
    // A separate engine, because the fixture's level already has ground to walk on.
    Engine e;
    GameObject* empty = e.CreateObject("Level 4");
    empty->AddComponent<NavMeshSurface>();
    GameObject* unit = e.CreateObject("Arsonist", empty);
    auto* agent = unit->AddComponent<NavMeshAgent>();
    LogCapture log;
    e.Step(1.0 / 60);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "NavMeshSurface 'Level 4'"));
    EXPECT_TRUE(log.Contains("no walkable ground"));
    EXPECT_FALSE(agent->SetDestination({1, 0, 1}));
    EXPECT_TRUE(log.Contains("Level 4/Arsonist"));
    e.Step(1.0 / 60);
    // The message must not come again after the refused SetDestination and a second frame.
    EXPECT_EQ(log.Count("navigation mesh not built"), 1);  // said once, not every frame
}

TEST_F(NavigationTest, StopHoldsTheAgentAndResumeCarriesOn) {
    NavMeshAgent* agent = Agent({0, 0, -20});
    // No frame has run yet; the request must still be accepted, so callers need not wait a step
    // after creating an agent.
    ASSERT_TRUE(agent->SetDestination({0, 0, 20}));
    Run(1);
    Vec3 held = agent->gameObject()->position();
    EXPECT_GT(held.z, -19);
    agent->Stop();
    EXPECT_TRUE(agent->isStopped());
    Run(2);
    // The small allowance covers the agent coming to rest; two seconds of walking would carry it
    // much farther.
    EXPECT_LT(Flat(agent->gameObject()->position(), held), 0.05f);
    EXPECT_TRUE(agent->hasPath());  // the destination is kept

    // A new destination while stopped waits for Resume.
    ASSERT_TRUE(agent->SetDestination({5, 0, 20}));
    Run(0.5);
    EXPECT_LT(Flat(agent->gameObject()->position(), held), 0.05f);
    agent->Resume();
    Run(20);
    EXPECT_LT(Flat(agent->gameObject()->position(), {5, 0, 20}), 0.5f);
}

TEST_F(NavigationTest, SpeedCanChangeAtAnyTimeAndTimeScaleZeroFreezesAgents) {
    NavMeshAgent* agent = Agent({-10, 0, -25});
    agent->speed = 2;
    ASSERT_TRUE(agent->SetDestination({-10, 0, 25}));
    Run(1);
    // Measured only after the first second, so the time spent speeding up does not lower the
    // distance covered at speed 2.
    float z0 = agent->gameObject()->position().z;
    Run(1);
    float slow = agent->gameObject()->position().z - z0;
    agent->speed = 4;  // a fleeing civilian
    // Half a second to reach the new speed before the next one-second measurement.
    Run(0.5);
    float z1 = agent->gameObject()->position().z;
    Run(1);
    float fast = agent->gameObject()->position().z - z1;
    EXPECT_NEAR(slow, 2, 0.2f);
    EXPECT_NEAR(fast, 4, 0.3f);

    engine.SetTimeScale(0);
    Vec3 frozen = agent->gameObject()->position();
    Run(1);
    // Exact equality, with no tolerance: at time scale zero the frames still run, but the agent
    // may not drift at all.
    EXPECT_EQ(agent->gameObject()->position(), frozen);
}

TEST_F(NavigationTest, AnAgentThatCannotReachItsDestinationWarnsOnce) {
    // A yard of its own, walled off from the street by a gap.
    GameObject* yard = engine.CreateObject("Yard", level);
    // The yard covers x from 20 to 30 and the street ends at 15, so 5 units without ground lie
    // between them.
    yard->localPosition = {25, -0.1f, 0};
    yard->AddComponent<NavMeshSource>()->size = {10, 0.2f, 10};
    NavMeshAgent* agent = Agent({0, 0, 0});
    // Accepted because only the destination is checked against the mesh, not whether a way leads
    // there. That is why being stuck has to be noticed later, from the lack of progress.
    ASSERT_TRUE(agent->SetDestination({25, 0, 0}));  // on the mesh, out of reach
    LogCapture log;
    // Long enough for the warning to appear and for a repeated one to be counted.
    Run(12);
    EXPECT_EQ(log.Count("no progress toward"), 1);
    EXPECT_TRUE(log.Contains("Level 1/Civilian"));
    EXPECT_TRUE(agent->hasPath());
}

TEST_F(NavigationTest, UnitsSentToTheSameSpotAllGetThereWithoutComplaint) {
    std::vector<NavMeshAgent*> crowd;
    // They start side by side at x = -6, -2, 2 and 6.
    for (int i = 0; i < 4; ++i) crowd.push_back(Agent({-6.0f + 4 * float(i), 0, -15}));
    for (NavMeshAgent* a : crowd) ASSERT_TRUE(a->SetDestination({0, 0, 10}));
    LogCapture log;
    Run(15);
    for (NavMeshAgent* a : crowd) {
        // Four agents cannot stand on one point, so each must count as arrived when the others
        // keep it off the exact spot; the limit of 2.5 below leaves room for the group.
        EXPECT_FALSE(a->hasPath()) << a->remainingDistance();
        EXPECT_LT(Flat(a->gameObject()->position(), {0, 0, 10}), 2.5f);
    }
    EXPECT_EQ(log.Count("no progress"), 0);
}

TEST_F(NavigationTest, AnAgentSentWhereOthersStandForGoodArrivesNextToThem) {
    for (int standing : {1, 2, 3}) {
        std::vector<GameObject*> others;
        // A civilian's build: separation holds it well off the spot, not at arm's length.
        for (int i = 0; i < standing; ++i) {
            // They stand in a diagonal row: {0, 10}, {0.7, 9.3}, {1.4, 8.6} in x and z. The first
            // occupies the walker's exact destination.
            NavMeshAgent* other = Agent({0.7f * float(i), 0, 10 - 0.7f * float(i)});
            other->radius = 0.35f;
            others.push_back(other->gameObject());
        }
        NavMeshAgent* walker = Agent({0, 0, -10});
        walker->radius = 0.35f;
        walker->speed = 1.6f;
        walker->acceleration = 12;
        ASSERT_TRUE(walker->SetDestination({0, 0, 10}));
        LogCapture log;
        // The walk of 20 units takes about 12.5 s at speed 1.6, which leaves more than half the
        // time to settle beside the others.
        Run(30);
        EXPECT_FALSE(walker->hasPath()) << standing << ": " << walker->remainingDistance();
        EXPECT_EQ(log.Count("no progress"), 0) << standing;
        engine.Destroy(walker->gameObject());
        for (GameObject* o : others) engine.Destroy(o);
        // A few frames let the destruction take effect, so that agents of this round do not stand
        // in the way of the next.
        Run(0.1);
    }
}

TEST_F(NavigationTest, AnAgentMovedByCodeCarriesOnFromThere) {
    NavMeshAgent* agent = Agent({-10, 0, -20});
    ASSERT_TRUE(agent->SetDestination({10, 0, 20}));
    Run(0.5);
    agent->gameObject()->SetPosition({10, 0, 10});  // a clone put in a fallen arsonist's place
    Run(0.2);
    // Close to the new place after 0.2 s: the agent is neither pulled back to where it was nor
    // thrown off course.
    EXPECT_LT(Flat(agent->gameObject()->position(), {10, 0, 10}), 1.0f);
    Run(8);
    // Only 10 units remain from there, and the destination given before the move still applies.
    EXPECT_LT(Flat(agent->gameObject()->position(), {10, 0, 20}), 0.5f);
}

TEST(NavigationSceneTest, ALevelFromSceneDataBuildsItsMeshAndMovesItsUnits) {
    Engine engine;
    RegisterPlatformComponents(engine.registry());
    std::vector<std::string> errors;
    // The shop, turned by 30 degrees, lies across x = 0, and the fence covers x from 5 to 15, the
    // street's right edge. The straight line from -15 to 15 is blocked, and gaps remain to the
    // left of the shop and between the two.
    auto data = nlohmann::json::parse(R"({"objects": [
      {"name": "Level 2", "components": [{"type": "NavMeshSurface", "agentRadius": 0.4, "cellSize": 0.2}],
       "children": [
         {"name": "Street", "position": [0, -0.1, 0],
          "components": [{"type": "NavMeshSource", "shape": "box", "size": [30, 0.2, 60]}]},
         {"name": "Shop", "layer": "Buildings", "position": [-5, 2, 0], "rotation": [0, 30, 0],
          "components": [{"type": "BoxCollider", "size": [16, 4, 3]}]},
         {"name": "Fence", "position": [10, 0.5, 0],
          "components": [{"type": "NavMeshObstacle", "size": [10, 1, 1]}]},
         {"name": "Arsonist", "position": [0, 0, -15],
          "components": [{"type": "NavMeshAgent", "speed": 5, "acceleration": 40, "stoppingDistance": 0.5},
                         {"type": "CapsuleCollider", "isTrigger": true},
                         {"type": "Rigidbody", "isKinematic": true},
                         {"type": "Animator", "states": ["Idle", "Run"]}]}
       ]}]})");
    engine.BuildScene(data, "game", 0, &errors);
    // The message is evaluated only if the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    auto* agent = engine.Find("Level 2/Arsonist")->GetComponent<NavMeshAgent>();
    ASSERT_TRUE(agent->SetDestination({0, 0, 15}));
    auto* surface = engine.Find("Level 2")->GetComponent<NavMeshSurface>();
    std::vector<Vec3> corners;
    ASSERT_TRUE(surface->CalculatePath({0, 0, -15}, {0, 0, 15}, corners));
    // A straight path has just its two ends, so a third corner proves a turn.
    EXPECT_GT(corners.size(), 2u);  // turns around the shop and the fence
    for (int i = 0; i < 60 * 20 && agent->hasPath(); ++i) engine.Step(1.0 / 60);
    EXPECT_FALSE(agent->hasPath());
    float left = Flat(agent->gameObject()->position(), {0, 0, 15});
    EXPECT_LT(left, 0.7f);
    // Together with the limit above, this brackets the stoppingDistance of 0.5 from the scene data
    // and shows that the value reached the agent.
    EXPECT_GT(left, 0.3f);  // stopped short by its stopping distance
}

}  // namespace
