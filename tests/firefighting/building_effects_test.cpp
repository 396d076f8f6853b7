/*
 * Checks what a burning building shows, along with health texts, a typewriter text and timed
 * removal. One scene holds all of it: lighting or watering the House drives its flames and burnt
 * look, while the other effects are tested on their own. The effects run on game time, so each
 * test calls Open, triggers something if needed and counts frames, 60 to a second unless it steps
 * the engine itself.
 */
#include "firefighting/building.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class BuildingEffectsTest : public hr::test::GameFixture {
protected:
    void Open() {
        // Object references take three forms here: "." is the component's own object, a bare name
        // is a child of it, and a leading slash starts at the top of the scene. The text template
        // sits under an inactive parent, so it stays hidden itself.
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
          {"name": "Typewriter", "components": [{"type": "Text", "text": "led"},
                                                {"type": "TextAnimation", "textComponent": "."}]},
          {"name": "Empty", "components": [{"type": "Text", "text": ""}, {"type": "TextAnimation", "textComponent": "."}]},
          {"name": "Short Lived", "components": [{"type": "DelayObjectDestroyer", "_timeToDestroy": 0.5}]},
          {"name": "Gone At Once", "components": [{"type": "DelayObjectDestroyer"}]}
        ]})"));
        // The fire tests need the house unlit after this, because SetFire on a burning building
        // changes nothing.
        Start(3);
        ASSERT_TRUE(LoadGame());
    }
    Building* House() { return Get<Building>("House"); }
    GameObject* Flame() { return Find("House/Flame"); }
};

TEST_F(BuildingEffectsTest, FlamesGrowWhileBurningAndShrinkOutWhenTheFireGoesOut) {
    Open();
    Frames(1);
    House()->SetFire();
    EXPECT_FLOAT_EQ(Flame()->localScale.x, 0.5f) << "set at once";
    EXPECT_TRUE(Flame()->GetComponent<ParticleSystem>()->isEmitting());
    Frames(60 * 20 + 2);
    EXPECT_FLOAT_EQ(Flame()->localScale.x, 2.0f);
    // Stopped time keeps damage steps from working against the water while the loop puts the fire
    // out. The shrinking needs time to run again.
    engine->SetTimeScale(0);
    while (House()->IsFired()) House()->AddHealth();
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
    EXPECT_FLOAT_EQ(burnt->materials[0].color.a, 0.0f);
    Frames(60 * 15);
    float half = burnt->materials[1].color.a;
    EXPECT_GT(half, 0.3f);
    EXPECT_LT(half, 1.0f);
    // 15 + 16 = 31 seconds in all. The house is still burning and taking damage by then, so the
    // idle tween shows that the fade runs only once.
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
    EXPECT_LE(std::fabs(text->position().x), 1.0f);
    EXPECT_LE(std::fabs(text->position().z), 2.0f);
    // A Ref turns false once its object is destroyed, whereas the plain pointer would dangle and
    // could not be tested after the removal.
    Ref<GameObject> ref(text);
    Frames(60);
    EXPECT_GT(text->localPosition.y, 1.0f) << "it rises";
    Frames(62);
    EXPECT_FALSE(ref) << "removed two seconds after it was spawned";
}

TEST_F(BuildingEffectsTest, TypewriterRevealsOneCharacterEveryThreeFramesOfTwoHundredths) {
    Open();
    auto* t = Get<Text>("Typewriter");
    std::vector<std::string> seen;
    for (int i = 0; i < 10; ++i) {
        // Steps of 0.02 s replace the usual 1/60 s. seen[i] is the text after frame i + 1, so
        // seen[7] is frame 8, the last one before the third character.
        engine->Step(0.02);
        seen.push_back(t->text);
    }
    // Start empties the text in the first frame; characters come at frames 3, 6 and 9.
    EXPECT_EQ(seen[1], "");
    EXPECT_EQ(seen[2], "l");
    EXPECT_EQ(seen[5], "le");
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
    // 1 + 28 = 29 frames end just short of 0.5 s, and 31 frames just past it.
    Frames(28);
    EXPECT_NE(Find("Short Lived"), nullptr);
    Frames(2);
    EXPECT_EQ(Find("Short Lived"), nullptr);
}

}  // namespace
