/*
 * Checks what water does to the thing it strikes: WaterScene puts one target in front of a nozzle,
 * Spray fires a burst, and the collision reports add health to a burning building or hit a unit. A
 * building reacts to each of the five particles, an arsonist once to the whole burst. Hits on an
 * arsonist also send a vibration pulse, which a recording vibrator keeps for the tests.
 */
#include "firefighting/building.hpp"
#include "firefighting/pump.hpp"
#include "platform/android.hpp"
#include "platform/animation.hpp"
#include "shell/settings.hpp"
#include "support/game_fixture.hpp"
#include "units/bad_unit_mover.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// A nozzle that fires a burst of five fast particles straight at whatever stands at z = 2.
json WaterScene(const std::string& what) {
    // "house" gives a building and any other word a unit, which gets a mover only for "arsonist"
    // or "civilian". The unit stands at y = -1 with its capsule centred 1 higher, so it is level
    // with the nozzle at y = 0.
    json thing;
    if (what == "house")
        thing = json::parse(R"({"name": "House", "layer": "Buildings", "position": [0, 0, 2],
          "components": [{"type": "BoxCollider", "size": [2, 2, 2]}, {"type": "Building", "_health": 100}]})");
    else
        thing = json::parse(
            R"({"name": "Unit", "layer": "Units", "position": [0, -1, 2], "components": [
          {"type": "CapsuleCollider", "radius": 0.5, "height": 2, "center": [0, 1, 0]},
          {"type": "Rigidbody", "isKinematic": true},
          {"type": "Animator", "states": ["Idle", "Run", "TakeDamage", "Walk", "Fire", "RunAway", "Win", "Lose", "Fall"]},
          {"type": "UnitAnimator"}]})");
    if (what == "arsonist") thing["components"].push_back({{"type", "BadUnitMover"}});
    if (what == "civilian") thing["components"].push_back({{"type", "GoodUnitMover"}});
    // At speed 200 a particle covers about 3.3 units in a 1/60 s frame, enough to reach the target
    // at z = 2 within the first one. An emission rate of 0 and no looping leave just the burst for
    // each Play.
    json nozzle = json::parse(R"({"name": "Nozzle", "components": [
      {"type": "ParticleSystem", "burstCount": 5, "emissionRate": 0, "startSpeed": 200, "startLifetime": 1,
       "coneAngle": 0, "collision": true, "looping": false, "duration": 0.01},
      {"type": "Water"}]})");
    return {{"objects", {nozzle, thing}}};
}

class WaterTest : public hr::test::GameFixture {
protected:
    std::shared_ptr<RecordingVibrator> vibrator = std::make_shared<RecordingVibrator>();
    void Open(const std::string& what) {
        // The bridge gets a share of the vibrator, so the fixture can still read its pulses. The
        // vibration switch is static and outlives a test, hence the reset here and in TearDown.
        AndroidBridge::Install(std::make_unique<SimpleAndroidBridge>(vibrator));
        PhoneVIbrateCustom::ResetForTests();
        WriteScene("game.json", WaterScene(what));
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(2);
    }
    void TearDown() override {
        PhoneVIbrateCustom::ResetForTests();
        GameFixture::TearDown();
    }
    void Spray() { Get<ParticleSystem>("Nozzle")->Play(); }
};

TEST_F(WaterTest, FiveEventsOnABuildingFourBelowItsStartHealth) {
    Open("house");
    Building* b = Get<Building>("House");
    int stopped = 0, damaged = 0;
    Subscription s1 = b->FireStopped.Subscribe([&] { ++stopped; });
    b->SetFire();  // a damage step now; the next one is two frames away
    // Subscribed after SetFire, so its immediate damage step is not counted.
    Subscription s2 = b->Damaged.Subscribe([&] { ++damaged; });
    // Each event adds 2. Relative to the start health that gives -2, then 0, which puts the fire
    // out, then 2, 4 and 6.
    b->_health = b->StartHealth() - 4;
    Spray();
    Frames(1);
    EXPECT_EQ(damaged, 0) << "no damage step in between";
    EXPECT_FALSE(b->IsFired()) << "out at the second event";
    EXPECT_EQ(stopped, 4) << "and again at each of the three after it";
    EXPECT_EQ(b->health(), b->StartHealth() + 6);
}

TEST_F(WaterTest, WaterOnABuildingThatDoesNotBurnDoesNothing) {
    Open("house");
    Building* b = Get<Building>("House");
    int h = b->health();
    Spray();
    Frames(3);
    EXPECT_EQ(b->health(), h);
    EXPECT_TRUE(vibrator->pulses.empty());
}

TEST_F(WaterTest, AReportOnAnArsonistHitsItOnceWithALongPulse) {
    Open("arsonist");
    auto* u = Get<BadUnitMover>("Unit");
    Spray();
    Frames(2);
    EXPECT_EQ(u->health(), 49) << "five particles, one report, one hit";
    EXPECT_EQ(vibrator->pulses, (std::vector<int64_t>{40}));
    EXPECT_EQ(Get<Animator>("Unit")->currentState(), "TakeDamage");
}

TEST_F(WaterTest, ACivilianFlinchesWithoutAPulse) {
    Open("civilian");
    Spray();
    Frames(2);
    EXPECT_EQ(Get<Animator>("Unit")->currentState(), "TakeDamage");
    EXPECT_TRUE(vibrator->pulses.empty());
}

TEST_F(WaterTest, WithVibrationOffNoPulseIsSent) {
    Open("arsonist");
    PhoneVIbrateCustom::DisableVibro();
    Spray();
    Frames(2);
    EXPECT_EQ(Get<BadUnitMover>("Unit")->health(), 49);
    EXPECT_TRUE(vibrator->pulses.empty());
    // Switched on again first, or this pulse would be dropped too.
    PhoneVIbrateCustom::EnableVibro();
    VibroControl::Vibrate(12.9f);
    EXPECT_EQ(vibrator->pulses, (std::vector<int64_t>{12})) << "milliseconds truncated";
}

}  // namespace
