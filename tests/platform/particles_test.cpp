/*
 * Drives a particle emitter through a real engine and checks flight, lifetime and what gets
 * reported on impact. The fixture builds a pump that shoots straight along +Z; a test adds walls,
 * adjusts the emitter, calls Play and advances simulated time at 60 frames a second. Both the pump
 * and the walls carry a log component, so each impact can be checked from both sides. Expected
 * values follow from speed 10 and the near face of a wall, which lies half its depth before its
 * centre.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"

using namespace hr;

namespace {

// One line per collision report: the frame, who it names, and the events it carries.
struct Report {
    uint64_t frame;
    std::string other;
    std::vector<ParticleCollisionEvent> events;
};

// The events have to be fetched inside the callback, because they are gone a frame later. The
// pump's own log leaves water null, so its reports name the wall but hold no events.
struct HitLog : Component {
    HR_COMPONENT(HitLog)
    ParticleSystem* water = nullptr;  // whose events the hit object asks for
    std::vector<Report> reports;
    void OnParticleCollision(GameObject& other) override {
        Report r{engine().time().frameCount, other.name, {}};
        if (water) water->GetCollisionEvents(*gameObject(), r.events);
        reports.push_back(std::move(r));
    }
};

// The base setup emits nothing by itself: the rate is 0, so a test must set burstCount or
// emissionRate before Play. A cone angle of 0 keeps the particles on the Z axis, which makes
// impact points exact.
struct ParticlesTest : ::testing::Test {
    Engine engine{EngineOptions{.seed = 7}};
    ParticleSystem* water = nullptr;
    HitLog* pumpLog = nullptr;

    ParticlesTest() {
        GameObject* pump = engine.CreateObject("pump");
        water = pump->AddComponent<ParticleSystem>();
        water->collision = true;
        water->coneAngle = 0;
        water->startSpeed = 10;
        water->startLifetime = 5;
        water->emissionRate = 0;
        pumpLog = pump->AddComponent<HitLog>();
    }
    // Size is the full extent, so a wall at z 5 with depth 1 is hit at z 4.5. The returned log
    // belongs to the engine's object and already points at the pump's emitter.
    HitLog* Wall(const char* name, Vec3 at, Vec3 size, const char* layer = "Buildings") {
        GameObject* o = engine.CreateObject(name);
        o->layer = Layers::NameToLayer(layer);
        o->localPosition = at;
        o->AddComponent<BoxCollider>()->size = size;
        auto* log = o->AddComponent<HitLog>();
        log->water = water;
        return log;
    }
    void Run(double seconds) {
        // Adding 0.5 rounds to the nearest frame count, so a product just under a whole number
        // loses no frame: 0.2 seconds gives 12 steps.
        for (int i = 0; i < int(seconds * 60 + 0.5); ++i) engine.Step(1.0 / 60);
    }
};

TEST_F(ParticlesTest, OneReportPerHitObjectPerFrameWithEveryParticlesIntersection) {
    HitLog* house = Wall("house", {0, 0, 5}, {4, 4, 1});
    water->burstCount = 5;
    water->Play();
    // At speed 10 the face at 4.5 is reached after 0.45 seconds, well inside this second.
    Run(1);

    // The five particles fly together: one report each way, in the same frame.
    ASSERT_EQ(house->reports.size(), 1u);
    ASSERT_EQ(pumpLog->reports.size(), 1u);
    EXPECT_EQ(house->reports[0].other, "pump");
    EXPECT_EQ(pumpLog->reports[0].other, "house");
    EXPECT_EQ(house->reports[0].frame, pumpLog->reports[0].frame);
    ASSERT_EQ(house->reports[0].events.size(), 5u);
    for (auto& e : house->reports[0].events) {
        EXPECT_NEAR(e.intersection.z, 4.5f, 1e-3f);
        EXPECT_NEAR(e.intersection.x, 0, 1e-3f);
        EXPECT_NEAR(e.normal.z, -1, 1e-4f);
        EXPECT_NEAR(e.velocity.z, 10, 1e-3f);
    }
    EXPECT_EQ(water->particleCount(), 0u);  // hits without bounce end the particle
    std::vector<ParticleCollisionEvent> none;
    engine.Step(1.0 / 60);
    EXPECT_EQ(water->GetCollisionEvents(*house->gameObject(), none), 0u);  // only that frame's
}

TEST_F(ParticlesTest, ASprayOverTwoHousesReportsEachAtMostOncePerFrameAndLosesNoParticle) {
    // The two walls share the edge x = 0 and together span x from -5 to 5, wider than the spray at
    // that distance, so no particle can slip past.
    HitLog* left = Wall("left", {-2.5f, 0, 5}, {5, 8, 1});
    HitLog* right = Wall("right", {2.5f, 0, 5}, {5, 8, 1});
    water->coneAngle = 20;
    water->burstCount = 200;
    water->Play();
    Run(1.5);

    size_t events = 0;
    for (HitLog* house : {left, right}) {
        SCOPED_TRACE(house->gameObject()->name);
        ASSERT_FALSE(house->reports.empty());
        // Reports are appended in frame order, so comparing neighbours is enough to rule out two
        // in one frame.
        for (size_t i = 1; i < house->reports.size(); ++i)
            EXPECT_NE(house->reports[i].frame, house->reports[i - 1].frame);
        for (auto& r : house->reports) {
            events += r.events.size();
            for (auto& e : r.events) {
                EXPECT_NEAR(e.intersection.z, 4.5f, 1e-3f);
                EXPECT_EQ(e.intersection.x < 0, house == left);
            }
        }
    }
    // Exactly 200 means that each particle of the burst was counted once, also near the shared
    // edge.
    EXPECT_EQ(events, 200u);
    std::map<uint64_t, int> perFrame;  // the pump hears of each house once per frame too
    for (auto& r : pumpLog->reports) perFrame[r.frame]++;
    for (auto& [frame, n] : perFrame) EXPECT_LE(n, 2) << "frame " << frame;
    EXPECT_EQ(pumpLog->reports.size(), left->reports.size() + right->reports.size());
}

TEST_F(ParticlesTest, StopEndsEmissionWhileParticlesInFlightStillLand) {
    // The face at 19.5 takes 1.95 seconds to reach, so nothing lands during the first half second,
    // while the lifetime of 5 seconds outlasts the flight.
    HitLog* house = Wall("house", {0, 0, 20}, {4, 4, 1});
    water->emissionRate = 60;
    water->Play();
    Run(0.5);
    size_t inFlight = water->particleCount();
    EXPECT_NEAR(double(inFlight), 30, 2);
    EXPECT_TRUE(house->reports.empty());

    water->Stop();
    EXPECT_FALSE(water->isEmitting());
    // Stopped is not the same as finished: the system keeps playing until its last particle is
    // gone.
    EXPECT_TRUE(water->isPlaying());
    size_t landed = 0;
    // These 3 seconds cover the full 1.95 second flight of even the youngest particle. The count
    // may only fall, since a rise would mean emission went on.
    for (int i = 0; i < 180; ++i) {
        engine.Step(1.0 / 60);
        EXPECT_LE(water->particleCount(), inFlight);
    }
    for (auto& r : house->reports) landed += r.events.size();
    EXPECT_EQ(landed, inFlight);
    EXPECT_EQ(water->particleCount(), 0u);
    EXPECT_FALSE(water->isPlaying());
}

TEST_F(ParticlesTest, TimeScaleZeroFreezesParticlesInTheAir) {
    HitLog* house = Wall("house", {0, 0, 5}, {4, 4, 1});
    water->burstCount = 3;
    water->Play();
    // After 0.2 seconds the burst is near z 2, with about 0.25 seconds left to the wall. The later
    // half second at normal scale is therefore enough to land.
    Run(0.2);
    ASSERT_EQ(water->particleCount(), 3u);
    Vec3 at = water->particles()[0].position;
    engine.SetTimeScale(0);
    Run(2);
    EXPECT_EQ(water->particles()[0].position, at);
    EXPECT_TRUE(house->reports.empty());
    engine.SetTimeScale(1);
    Run(0.5);
    EXPECT_EQ(house->reports.size(), 1u);
}

TEST_F(ParticlesTest, GravityLifetimeCapAndDurationShapeTheStream) {
    water->collision = false;
    water->startSpeed = 0;
    water->gravityModifier = 1;
    water->startLifetime = 1.5f;
    water->burstCount = 1;
    water->Play();
    Run(1);
    ASSERT_EQ(water->particleCount(), 1u);
    // Free fall for one second gives -4.905. The tolerance leaves room for stepwise integration,
    // which at 60 steps a second can be off by about 9.81 / 120, or 0.08.
    EXPECT_NEAR(water->particles()[0].position.y, -0.5f * 9.81f, 0.15f);
    Run(0.6);
    EXPECT_EQ(water->particleCount(), 0u);  // its lifetime is over

    water->Stop();
    water->burstCount = 0;
    water->emissionRate = 1000;
    // A quarter second at rate 1000 asks for 250 particles, so the cap decides. The lifetime of 10
    // keeps the first 50 alive and the cap full.
    water->maxParticles = 50;
    water->looping = false;
    water->duration = 0.5f;
    water->startLifetime = 10;
    water->Play();
    Run(0.25);
    EXPECT_EQ(water->particleCount(), 50u);
    Run(0.5);
    EXPECT_FALSE(water->isEmitting());  // a single shot of half a second
}

TEST_F(ParticlesTest, CollisionsFollowTheLayerMaskAndSkipTriggers) {
    HitLog* house = Wall("house", {0, 0, 5}, {4, 4, 1});
    HitLog* civilian = Wall("civilian", {0, 0, 10}, {4, 4, 1}, "Units");
    HitLog* waypoint = Wall("waypoint", {0, 0, 2}, {4, 4, 1}, "Units");
    waypoint->GetComponent<BoxCollider>()->isTrigger = true;
    // Each wall tests one rule: the waypoint is on the mask but a trigger, the house is solid but
    // off the mask, and only the civilian behind both is solid and on it.
    water->collidesWith = Layers::GetMask("Units");
    water->burstCount = 4;
    water->Play();
    Run(1.5);
    EXPECT_TRUE(house->reports.empty());
    EXPECT_TRUE(waypoint->reports.empty());
    ASSERT_EQ(civilian->reports.size(), 1u);
    EXPECT_EQ(civilian->reports[0].events.size(), 4u);
}

TEST_F(ParticlesTest, BouncingParticlesComeBackAndStillReport) {
    HitLog* house = Wall("house", {0, 0, 5}, {4, 4, 1});
    water->bounce = 1;
    water->burstCount = 1;
    water->Play();
    Run(0.6);
    ASSERT_EQ(house->reports.size(), 1u);
    ASSERT_EQ(water->particleCount(), 1u);
    // The hit comes at 0.45 seconds and the remaining 0.15 carry the particle back about 1.5
    // units. With bounce 1 it keeps its full speed, now towards the pump.
    EXPECT_LT(water->particles()[0].velocity.z, -9.9f);
    EXPECT_LT(water->particles()[0].position.z, 4.5f);
}

TEST_F(ParticlesTest, TheSameSeedSpraysTheSameWay) {
    auto spray = [](uint64_t seed) {
        Engine e{EngineOptions{.seed = seed}};
        GameObject* pump = e.CreateObject("pump");
        pump->localRotation = Quat::Euler({-30, 20, 0});
        auto* ps = pump->AddComponent<ParticleSystem>();
        ps->coneAngle = 25;
        ps->gravityModifier = 1;
        ps->emissionRate = 120;
        ps->Play();
        for (int i = 0; i < 30; ++i) e.Step(1.0 / 60);
        std::vector<Vec3> at;
        for (auto& p : ps->particles()) at.push_back(p.position);
        return at;
    };
    // Positions are compared exactly, without tolerance, so any source of randomness outside the
    // engine's seed would show up here.
    EXPECT_EQ(spray(3), spray(3));
    EXPECT_NE(spray(3), spray(4));
}

}  // namespace
