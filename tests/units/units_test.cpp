/*
 * Runs the civilian and the arsonist in a small yard and checks how they choose waypoints and
 * react to fire, water, victory and defeat. Each test opens the yard, usually lets 31 frames pass
 * until both units have a target, then mostly calls the movers' trigger and damage methods
 * directly instead of waiting for the physics. What follows is read from the animator's state, the
 * agent's speed and stop flag, and the face particles. Delayed reactions are reached by stepping
 * frames of 1/60 second, so the frame counts have to match the movers' delays.
 */
#include "firefighting/building.hpp"
#include "platform/animation.hpp"
#include "platform/navigation.hpp"
#include "platform/physics.hpp"
#include "support/game_fixture.hpp"
#include "units/bad_unit_mover.hpp"
#include "units/good_unit_mover.hpp"
#include "units/unit_animator.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// A small walkable yard with four waypoints, a building with its fire point, a civilian and an
// arsonist, all as the game's prefabs would set them up.
json Yard(int arsonistWaypoints) {
    // The waypoint paths start from the unit that holds them: "../Waypoints/W1" goes up to the
    // yard and down again, so units and waypoint group must stay siblings.
    json wps = json::array(), wpPaths = json::array();
    float xs[] = {-4, 4, -4, 4}, zs[] = {-4, -4, 4, 4};
    for (int i = 0; i < 4; ++i) {
        std::string n = "W" + std::to_string(i + 1);
        wps.push_back({{"name", n},
                       {"position", {xs[i], 0, zs[i]}},
                       {"layer", "Triggers"},
                       {"components",
                        {{{"type", "WayPoint"}}, {{"type", "BoxCollider"}, {"isTrigger", true}}}}});
        wpPaths.push_back("../Waypoints/" + n);
    }
    json arsonistPaths = json::array();
    // Takes the first so many waypoints of the four; a larger count would reach past the list.
    for (int i = 0; i < arsonistWaypoints; ++i) arsonistPaths.push_back(wpPaths[size_t(i)]);
    // Both units share this body and differ only in name, mover and position, so a test can
    // compare their reactions on equal terms.
    auto unit = [](const std::string& name, json mover, json pos) {
        // The face names are spelt here, in the UnitEffects paths below and in the tests' calls to
        // Playing; all three must agree. None loops, so a face plays once for each reaction.
        json faces = json::array();
        for (const char* f : {"Agressive", "Nervous", "Shocked", "Scared", "Sinister", "Laugh"})
            faces.push_back(
                {{"name", f}, {"components", {{{"type", "ParticleSystem"}, {"looping", false}}}}});
        return json{
            {"name", name},
            {"position", pos},
            {"layer", "Units"},
            {"components",
             {{{"type", "NavMeshAgent"}, {"speed", 2}},
              {{"type", "Animator"},
               {"states",
                {"Idle", "Run", "TakeDamage", "Walk", "Fire", "RunAway", "Win", "Lose", "Fall"}}},
              {{"type", "UnitAnimator"}},
              {{"type", "UnitEffects"},
               {"_agressiveSmile", "Faces/Agressive"},
               {"_nervousSmile", "Faces/Nervous"},
               {"_shockedSmile", "Faces/Shocked"},
               {"_scaredSmile", "Faces/Scared"},
               {"_sinisterSmile", "Faces/Sinister"},
               {"_laughSmile", "Faces/Laugh"}},
              {{"type", "CapsuleCollider"}},
              {{"type", "Rigidbody"}, {"isKinematic", true}},
              mover}},
            {"children", {{{"name", "Faces"}, {"children", faces}}}}};
    };
    // The ground is 0.2 thick and centred at -0.1, which puts its top at height 0, where units and
    // waypoints stand. The fire point names the shed as its building, and "." makes a mover take
    // the effects from its own object.
    json level = {
        {"name", "Yard"},
        {"components", {{{"type", "NavMeshSurface"}, {"agentRadius", 0.3}}}},
        {"children",
         {{{"name", "Ground"},
           {"position", {0, -0.1, 0}},
           {"components", {{{"type", "NavMeshSource"}, {"size", {20, 0.2, 20}}}}}},
          {{"name", "Shed"},
           {"layer", "Buildings"},
           {"position", {0, 0, 8}},
           {"components",
            {{{"type", "BoxCollider"}, {"size", {2, 2, 2}}},
             {{"type", "Building"}, {"_health", 100}}}}},
          {{"name", "Fire Point"},
           {"position", {0, 0, 6}},
           {"components",
            {{{"type", "FirePoint"}, {"_building", "../Shed"}},
             {{"type", "BoxCollider"}, {"isTrigger", true}}}}},
          {{"name", "Waypoints"}, {"children", wps}},
          unit("Civilian", {{"type", "GoodUnitMover"}, {"_wayPoints", wpPaths}, {"_effects", "."}},
               {1, 0, 0}),
          unit("Arsonist",
               {{"type", "BadUnitMover"}, {"_wayPoints", arsonistPaths}, {"_effects", "."}},
               {-1, 0, 0})}}};
    return {{"objects", {level}}};
}

class UnitsTest : public hr::test::GameFixture {
protected:
    // Both are null until Open has loaded the scene; there is no SetUp here because seed and
    // waypoint count differ between tests.
    GoodUnitMover* civ = nullptr;
    BadUnitMover* bad = nullptr;
    void Open(uint64_t seed = 1, int arsonistWaypoints = 4) {
        WriteScene("game.json", Yard(arsonistWaypoints));
        Start(seed);
        ASSERT_TRUE(LoadGame());
        civ = Get<GoodUnitMover>("Yard/Civilian");
        bad = Get<BadUnitMover>("Yard/Arsonist");
        Frames(1);
        // A chance fire would spoil the tests that need a shed that is not burning, so it is put
        // out here. The loop ends only when AddHealth has done that, and the time scale must be
        // back at 1 before frames are counted.
        if (Building* b = Get<Building>("Yard/Shed"); b->IsFired()) {  // the 1-in-5 fire at start
            engine->SetTimeScale(0);
            while (b->IsFired()) b->AddHealth();
            engine->SetTimeScale(1);
        }
    }
    // Hands a test the collider to pass to OnTriggerEnter, in place of a real contact; the path
    // must name an object that has one.
    Collider& ColliderOf(const std::string& path) { return *Find(path)->GetComponent<Collider>(); }
    std::string State(const std::string& unit) {
        return Get<Animator>("Yard/" + unit)->currentState();
    }
    bool Playing(const std::string& unit, const std::string& face) {
        return Get<ParticleSystem>("Yard/" + unit + "/Faces/" + face)->isPlaying();
    }
    NavMeshAgent* Agent(const std::string& unit) { return Get<NavMeshAgent>("Yard/" + unit); }
};

TEST_F(UnitsTest, UnitsSetOffHalfASecondAfterTheyStart) {
    Open();
    EXPECT_EQ(civ->currentPoint(), nullptr);
    // Open has already run one frame, so this makes 29, just under half a second, and the three
    // below make 32, just over it.
    Frames(28);
    EXPECT_EQ(civ->currentPoint(), nullptr);
    Frames(3);
    EXPECT_NE(civ->currentPoint(), nullptr);
    EXPECT_EQ(State("Civilian"), "Walk");
    EXPECT_NE(bad->currentPoint(), nullptr);
    EXPECT_EQ(State("Arsonist"), "Run");
    EXPECT_FLOAT_EQ(civ->startSpeed(), 2);
}

TEST_F(UnitsTest, ArrivingCiviliansWalkOnFourTimesInFiveAndPauseOtherwise) {
    int pauses = 0, walks = 0;
    Open(11);
    Frames(31);
    // No frame runs inside the loop, so each arrival is the one made here and no pending call or
    // real contact mixes in.
    for (int i = 0; i < 400; ++i) {
        GameObject* at = civ->currentPoint();
        civ->OnTriggerEnter(ColliderOf(at->Path()));
        if (State("Civilian") == "Idle") {
            ++pauses;
            EXPECT_EQ(civ->currentPoint(), at);
            EXPECT_TRUE(Agent("Civilian")->isStopped());
            // A pause keeps the old target, so the civilian is sent on by hand to make the next
            // round a fresh arrival.
            civ->MoveToRandomPoint();
        } else {
            ++walks;
            EXPECT_NE(civ->currentPoint(), at) << "a different waypoint";
        }
    }
    // 80 pauses are expected in 400; the margin accepts 56 to 104, about three standard
    // deviations, and the fixed seed makes the outcome repeatable.
    EXPECT_NEAR(pauses / 400.0, 0.2, 0.06);
    EXPECT_EQ(pauses + walks, 400);
    // A waypoint that is not its target is walked past.
    GameObject* target = civ->currentPoint();
    for (auto& w : Find("Yard/Waypoints")->children())
        if (w.get() != target) civ->OnTriggerEnter(*w->GetComponent<Collider>());
    EXPECT_EQ(civ->currentPoint(), target);
}

TEST_F(UnitsTest, ACivilianSentToTheWaypointItStandsInArrivesAndWalksOn) {
    // Inside W1's volume before W1 is its target: no trigger will ever be entered.
    Open();
    Frames(31);
    GameObject* w1 = Find("Yard/Waypoints/W1");
    Agent("Civilian")->Stop();
    ASSERT_TRUE(Agent("Civilian")->Warp(w1->position()));
    // Lets the physics report the entry now, while the civilian has not yet been sent to W1.
    Frames(3);
    std::vector<Ref<GameObject>> all = civ->_wayPoints;
    // A list of one forces W1 as the target. The full list is put back right after, or there would
    // be no other waypoint to walk on to.
    civ->SetWaypoints({Ref<GameObject>(w1)});
    ASSERT_EQ(civ->currentPoint(), w1);
    civ->_wayPoints = all;
    // Waits up to 300 frames, five seconds, and leaves as soon as the target changes.
    for (int f = 0; f < 5 * 60 && civ->currentPoint() == w1; ++f) Frames(1);
    EXPECT_NE(civ->currentPoint(), w1) << "it stood on its waypoint for good";
}

TEST_F(UnitsTest, CiviliansFleeBurningBuildingsAtDoubleSpeedUntilTheirNextWaypoint) {
    Open();
    Frames(31);
    Building* shed = Get<Building>("Yard/Shed");
    civ->OnTriggerEnter(ColliderOf("Yard/Shed"));
    EXPECT_FLOAT_EQ(Agent("Civilian")->speed, 2) << "a building that does not burn is ignored";
    shed->SetFire();
    civ->OnTriggerEnter(ColliderOf("Yard/Shed"));
    EXPECT_FLOAT_EQ(Agent("Civilian")->speed, 4);
    EXPECT_EQ(State("Civilian"), "RunAway");
    EXPECT_TRUE(Playing("Civilian", "Shocked"));
    // The speed returns to the starting 2 and is not halved or doubled again, so repeated flights
    // cannot add up.
    civ->MoveToRandomPoint();
    EXPECT_FLOAT_EQ(Agent("Civilian")->speed, 2) << "the next waypoint choice walks again";
}

TEST_F(UnitsTest, WaterStopsACivilianForASecondAndItNeverFalls) {
    Open();
    Frames(31);
    // 200 hits with no frame between them; one second and a frame later the civilian must be
    // walking again.
    for (int i = 0; i < 200; ++i) civ->TakeDamage();
    EXPECT_TRUE(Agent("Civilian")->isStopped());
    EXPECT_EQ(State("Civilian"), "TakeDamage");
    GameObject* before = civ->currentPoint();
    Frames(61);
    EXPECT_FALSE(Agent("Civilian")->isStopped());
    EXPECT_NE(civ->currentPoint(), before);
    EXPECT_NE(Find("Yard/Civilian"), nullptr);
}

TEST_F(UnitsTest, WinAndLossReactions) {
    Open();
    Frames(31);
    civ->TakeDamage();  // a walk-off call pending
    civ->StartWinMovement();
    EXPECT_EQ(State("Civilian"), "Win");
    EXPECT_TRUE(Playing("Civilian", "Sinister"));
    EXPECT_TRUE(Agent("Civilian")->isStopped());
    float speed = Get<Animator>("Yard/Civilian")->speed;
    EXPECT_GE(speed, 0.8f);
    EXPECT_LE(speed, 1.2f);
    // Another state is played to show that the random playback speed belongs to the unit and not
    // to the win animation.
    Get<UnitAnimator>("Yard/Civilian")->PlayIdle();
    EXPECT_FLOAT_EQ(Get<Animator>("Yard/Civilian")->speed, speed) << "the playback speed stays";
    Frames(61);
    EXPECT_FALSE(Agent("Civilian")->isStopped()) << "the pending call sends it walking again";

    civ->StartLoseMovement();
    EXPECT_TRUE(Playing("Civilian", "Agressive"));
    bad->StartWinMovement();
    EXPECT_TRUE(Playing("Arsonist", "Sinister"));
    EXPECT_EQ(State("Arsonist"), "Run") << "it keeps moving";
}

TEST_F(UnitsTest, ArsonistsLightBuildingsAtFirePointsAndLaughEvenWhenItBurns) {
    Open();
    Frames(31);
    Building* shed = Get<Building>("Yard/Shed");
    bad->OnTriggerEnter(ColliderOf("Yard/Fire Point"));
    EXPECT_TRUE(shed->IsFired());
    EXPECT_EQ(State("Arsonist"), "Fire");
    EXPECT_TRUE(Playing("Arsonist", "Laugh"));
    EXPECT_TRUE(Agent("Arsonist")->isStopped());
    // Read once the fire is lit. The shed burns on during the next 61 frames, so the second visit
    // must find less health; a fire started anew would have reset it.
    int health = shed->health();
    Frames(61);
    EXPECT_EQ(State("Arsonist"), "Run") << "runs on a second later";
    Get<ParticleSystem>("Yard/Arsonist/Faces/Laugh")->Clear();
    bad->OnTriggerEnter(ColliderOf("Yard/Fire Point"));
    EXPECT_EQ(State("Arsonist"), "Fire");
    EXPECT_LT(shed->health(), health) << "the fire was not lit again from 0";
}

TEST_F(UnitsTest, EveryHitSchedulesItsOwnNewDestination) {
    Open(5);
    Frames(31);
    std::vector<GameObject*> seen;
    // The hits fall at frames 0, 20 and 40 and each call is due 60 frames after its own hit, at
    // 60, 80 and 100. The loop below watches frames 41 to 110 and so sees all three.
    bad->TakeDamage();
    Frames(20);
    bad->TakeDamage();
    Frames(20);
    bad->TakeDamage();
    EXPECT_EQ(State("Arsonist"), "TakeDamage");
    EXPECT_TRUE(Playing("Arsonist", "Agressive"));
    int changes = 0;
    GameObject* last = bad->currentPoint();
    NavMeshAgent* agent = Agent("Arsonist");
    bool resumed = false;
    for (int f = 0; f < 70; ++f) {
        Frames(1);
        if (!agent->isStopped()) resumed = true;
        if (bad->currentPoint() != last) ++changes, last = bad->currentPoint();
    }
    EXPECT_TRUE(resumed);
    EXPECT_GE(changes, 1) << "three calls, each a new random pick (a pick may repeat)";
    EXPECT_EQ(bad->health(), 47);
}

TEST_F(UnitsTest, AnArsonistWithOneWaypointStaysOnIt) {
    Open(1, 1);
    Frames(31);
    GameObject* only = Find("Yard/Waypoints/W1");
    EXPECT_EQ(bad->currentPoint(), only);
    // An arrival normally asks for a different waypoint; with a list of one there is none, and the
    // choice must settle for the same one instead of searching on.
    bad->OnTriggerEnter(ColliderOf("Yard/Waypoints/W1"));
    EXPECT_EQ(bad->currentPoint(), only);
}

}  // namespace
