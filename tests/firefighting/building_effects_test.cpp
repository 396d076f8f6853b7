/*
 * Drives a burning house, its floating health texts, a typewriter text and timed destroyers
 * through real frames and reads back what they leave in the scene. Each test calls Open, acts on a
 * component, steps time and then checks scale, alpha, text or whether an object still exists.
 * Frames steps sixtieths of a second, so 60 make a second and counts such as 62 end just past one.
 * Raw pointers hold only while their object lives; where a removal is expected, a Ref or a new
 * Find is asked instead.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "firefighting/building.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class BuildingEffectsTest : public hr::test::GameFixture {
protected:
    // Writes the scene, then starts the engine, then loads. No frame is stepped here, so a test
    // can count frames from the very first one; the typewriter and destroyer tests depend on that.
    void Open() {
        WriteScene("game.json", json::parse(R"({"objects": [
          {"name": "Templates", "active": false, "children": [
            {"name": "Text", "components": [{"type": "Text", "text": "?"}]}]},
          {"name": "House", "components": [
            {"type": "Building", "_health": 500, "_buildingEffects": ".", "_textSpawner": "."},
            {"type": "BuildingEffects", "_fireEffects": ["Flame"]},
            {"type": "BuildingTextureFire", "_building": ".", "_burningRenderers": ["Burnt"]},
            {"type": "HealthTextSpawner", "_minX": 1, "_minZ": 2, "_textTemplate": "/Templates/Text",
             "_buildingCanvas": "Canvas"}],
           "children": [
            {"name": "Flame", "scale": [0, 0, 0], "components": [{"type": "ParticleSystem"}]},
            {"name": "Burnt", "components": [{"type": "Renderer", "colors": [[0.1, 0.1, 0.1, 0], [0.2, 0.2, 0.2, 0]]}]},
            {"name": "Canvas", "position": [0, 6, 0], "components": [{"type": "Canvas", "renderMode": 1}]}]},
          {"name": "Shed", "position": [10, 0, 0], "components": [
            {"type": "HealthTextSpawner", "_minX": 1, "_minZ": 1, "_textTemplate": "/Templates/Text",
             "_buildingCanvas": "Canvas"}],
           "children": [
            {"name": "Canvas", "position": [0, 4, 0], "components": [{"type": "Canvas", "renderMode": 1}]}]},
          {"name": "Typewriter", "components": [{"type": "Text", "text": "led"},
                                                {"type": "TextAnimation", "textComponent": "."}]},
          {"name": "Empty", "components": [{"type": "Text", "text": ""}, {"type": "TextAnimation", "textComponent": "."}]},
          {"name": "Short Lived", "components": [{"type": "DelayObjectDestroyer", "_timeToDestroy": 0.5}]},
          {"name": "Gone At Once", "components": [{"type": "DelayObjectDestroyer"}]}
        ]})"));
        Start(3);
        // ASSERT_TRUE returns from the function it stands in, so Open has to stay void.
        ASSERT_TRUE(LoadGame());
    }
    Building* House() { return Get<Building>("House"); }
    GameObject* Flame() { return Find("House/Flame"); }
    // The texts up over a building, as they read.
    std::vector<std::string> TextsOver(const std::string& building) {
        std::vector<std::string> shown;
        // The scene's canvases start without children, so each child found here came from a
        // spawner and carries a Text. The building named must exist and have a Canvas child.
        for (auto& t : Find(building + "/Canvas")->children())
            shown.push_back(t->GetComponent<Text>()->text);
        // Sorting makes the result independent of child order. '+' sorts before '-', so expected
        // lists put the plus text first.
        std::sort(shown.begin(), shown.end());
        return shown;
    }
};

TEST_F(BuildingEffectsTest, FlamesGrowWhileBurningAndShrinkOutWhenTheFireGoesOut) {
    Open();
    Frames(1);
    House()->SetFire();
    // The scene gives the flame scale 0, so the half size can only come from SetFire, before any
    // frame has run.
    EXPECT_FLOAT_EQ(Flame()->localScale.x, 0.5f) << "set at once";
    EXPECT_TRUE(Flame()->GetComponent<ParticleSystem>()->isEmitting());
    // Twenty seconds of burning take the flame from 0.5 to its full size of 2.
    Frames(60 * 20 + 2);
    EXPECT_FLOAT_EQ(Flame()->localScale.x, 2.0f);
    engine->SetTimeScale(0);
    while (House()->IsFired()) House()->AddHealth();
    // The loop above steps no frame, so the fire goes out within one moment of game time. Time has
    // to run again here, or the flame would not shrink over the next 62 frames.
    engine->SetTimeScale(1);
    Frames(62);
    EXPECT_FLOAT_EQ(Flame()->localScale.x, 0.0f);
    EXPECT_TRUE(Flame()->GetComponent<ParticleSystem>()->isEmitting())
        << "only shrunk out of sight";
    House()->SetFire();
    EXPECT_FLOAT_EQ(Flame()->localScale.x, 0.5f) << "the next fire starts from half size again";
}

TEST_F(BuildingEffectsTest, BurntLookFadesInOnceAtTheFirstDamage) {
    Open();
    Frames(1);
    auto* burnt = Get<Renderer>("House/Burnt");
    House()->SetFire();
    // Catching fire alone leaves the burnt look invisible; the fade waits for damage.
    EXPECT_FLOAT_EQ(burnt->materials[0].color.a, 0.0f);
    Frames(60 * 15);
    // Fifteen seconds in, the fade is under way but not done. The second material is read here and
    // both at the end, so a fade that reached only the first would fail.
    float half = burnt->materials[1].color.a;
    EXPECT_GT(half, 0.3f);
    EXPECT_LT(half, 1.0f);
    Frames(60 * 16);
    EXPECT_FLOAT_EQ(burnt->materials[0].color.a, 1.0f);
    EXPECT_FLOAT_EQ(burnt->materials[1].color.a, 1.0f);
    EXPECT_TRUE(Get<BuildingTextureFire>("House")->isBurned());
    EXPECT_FALSE(engine->tweens().IsTweening(burnt)) << "later damage does not start it again";
}

TEST_F(BuildingEffectsTest, HealthTextsFloatInTheSpawnAreaAndAreRemovedAfterTwoSeconds) {
    Open();
    Frames(1);
    auto* spawner = Get<HealthTextSpawner>("House");
    GameObject* canvas = Find("House/Canvas");
    GameObject* text = spawner->Spawn("+1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->parent(), canvas);
    EXPECT_EQ(text->GetComponent<Text>()->text, "+1");
    // The house stands at the origin, so world x and z are the offsets from it, bounded by the
    // scene's _minX of 1 and _minZ of 2.
    EXPECT_LE(std::fabs(text->position().x), 1.0f);
    EXPECT_LE(std::fabs(text->position().z), 2.0f);
    // The Ref turns false once the object is removed, which the raw pointer could not tell.
    Ref<GameObject> ref(text);
    Frames(60);
    EXPECT_GT(text->localPosition.y, 1.0f) << "it rises";
    Frames(62);
    EXPECT_FALSE(ref) << "removed two seconds after it was spawned";
}

// Texts in quick succession over one building count into the one of their kind still up; the
// other building's texts are its own.
TEST_F(BuildingEffectsTest, HealthTextsOfAKindCountIntoTheOneStillUp) {
    Open();
    Frames(1);
    auto* house = Get<HealthTextSpawner>("House");
    auto* shed = Get<HealthTextSpawner>("Shed");
    GameObject* first = house->Spawn("+1");
    struct Hit {
        HealthTextSpawner* on;
        const char* text;
    };
    // With the first "+1", the house gets three plus and two minus hits, giving "+3" and "-2". The
    // shed's single hits of each kind stay "+1" and "-1", so merging goes by both spawner and
    // sign.
    for (Hit hit : {Hit{house, "+1"}, Hit{house, "-1"}, Hit{shed, "+1"}, Hit{house, "+1"},
                    Hit{house, "-1"}, Hit{shed, "-1"}})
        hit.on->Spawn(hit.text);
    EXPECT_EQ(TextsOver("House"), (std::vector<std::string>{"+3", "-2"}));
    EXPECT_EQ(TextsOver("Shed"), (std::vector<std::string>{"+1", "-1"}));
    // The same object comes back, now reading "+4"; the hit after the next second makes it "+5".
    ASSERT_EQ(house->Spawn("+1"), first) << "counted into the text that is up";
    EXPECT_EQ(first->GetComponent<Text>()->color, house->_plusColor);

    // The merged text keeps the two seconds of its first hit; the next hit starts afresh.
    Ref<GameObject> ref(first);
    Frames(60);
    house->Spawn("+1");
    EXPECT_EQ(first->GetComponent<Text>()->text, "+5");
    // 122 frames after the first hit but only 62 after the last: had a merge restarted the two
    // seconds, the text would still be up.
    Frames(62);
    EXPECT_FALSE(ref);
    EXPECT_EQ(TextsOver("House"), std::vector<std::string>{});
    house->Spawn("+1");
    EXPECT_EQ(TextsOver("House"), std::vector<std::string>{"+1"});
}

// A merged text draws what a text of its own would, so the run's later chances stay the same.
TEST_F(BuildingEffectsTest, AMergedHealthTextDrawsAsANewOneWould) {
    Open();
    Frames(1);
    auto* house = Get<HealthTextSpawner>("House");
    // A copy, so drawing from it leaves the engine's generator alone. It is taken after the first
    // frame, and no frame runs before the comparison, so only the two Spawn calls can move the
    // engine's state.
    Random expected = engine->random();
    house->Spawn("-1");
    house->Spawn("-1");
    for (int draw = 0; draw < 2 * 3; ++draw) expected.Value();  // spot X, spot Z, rise time
    EXPECT_EQ(engine->random().State(), expected.State());
}

// A fire's own damage steps: never two "-" texts at once over the house, and counts above one.
TEST_F(BuildingEffectsTest, ABurningHouseShowsOneFireTextAtATime) {
    Open();
    Frames(1);
    House()->SetFire();
    size_t most = 0;
    int highest = 0;
    for (int frame = 0; frame < 60 * 6; ++frame) {
        Frames(1);
        auto shown = TextsOver("House");
        most = std::max(most, shown.size());
        // Texts read like "-3", so negating the parsed number gives the count of merged hits; a
        // plus text would come out negative and never raise the maximum.
        for (const std::string& t : shown) highest = std::max(highest, -std::stoi(t));
    }
    // Exactly one means that a text did appear and that no frame ended with two.
    EXPECT_EQ(most, 1u);
    EXPECT_GE(highest, 3) << "about seven texts fall in a text's two seconds";
}

TEST_F(BuildingEffectsTest, TypewriterRevealsOneCharacterEveryThreeFramesOfTwoHundredths) {
    Open();
    auto* t = Get<Text>("Typewriter");
    std::vector<std::string> seen;
    for (int i = 0; i < 10; ++i) {
        // Steps of 0.02 s instead of the usual sixtieth: three of them, 0.06 s, bring one
        // character. seen[i] is the text after frame i + 1.
        engine->Step(0.02);
        seen.push_back(t->text);
    }
    // Start empties the text in the first frame; characters come at frames 3, 6 and 9.
    EXPECT_EQ(seen[1], "");
    EXPECT_EQ(seen[2], "l");
    EXPECT_EQ(seen[5], "le");
    // Frame 8 still shows two letters; the third comes with frame 9, not before.
    EXPECT_EQ(seen[7], "le");
    EXPECT_EQ(seen[8], "led");
    EXPECT_EQ(Get<Text>("Empty")->text, "");
}

TEST_F(BuildingEffectsTest, DelayedDestroyersRemoveTheirObjects) {
    Open();
    ASSERT_NE(Find("Gone At Once"), nullptr);
    Frames(1);
    EXPECT_EQ(Find("Gone At Once"), nullptr) << "0 s: at the end of the frame";
    ASSERT_NE(Find("Short Lived"), nullptr);
    // 29 frames in all, just short of the 0.5 s delay, which is 30 frames; the two after that pass
    // it.
    Frames(28);
    EXPECT_NE(Find("Short Lived"), nullptr);
    Frames(2);
    EXPECT_EQ(Find("Short Lived"), nullptr);
}

}  // namespace
