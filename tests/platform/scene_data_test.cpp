/*
 * Checks how JSON scene data becomes objects and components and goes back again: loading,
 * references, error lines, cloning, dumping, and prefabs read from disk. Door supplies fields of
 * several kinds, and its Serialize is the path that values take in and out. The fixture builds
 * scenes from JSON in memory and collects the errors; the prefab tests write real files to a
 * temporary folder and load those.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "platform/scene_data.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

struct Door : Component {
    HR_COMPONENT(Door)
    int health = 500;
    float speed = 1;
    std::string label;
    Ref<Door> partner;
    Ref<GameObject> marker;
    std::vector<Ref<GameObject>> points;
    bool runtimeOnly = false;  // not serialised: clones start from the constructor
    // The one list of what the scene data covers: the names are the JSON keys, and a field left
    // out here is neither loaded nor copied to a clone.
    void Serialize(Archive& a) override {
        a("health", health);
        a("speed", speed);
        a("label", label);
        a("partner", partner);
        a("marker", marker);
        a("points", points);
    }
};

struct SceneDataTest : ::testing::Test {
    Engine engine;
    std::vector<std::string> errors;
    // Types are registered before Build, since the data names them by text and a name the registry
    // does not know is reported as an unknown component type.
    SceneDataTest() {
        RegisterPlatformComponents(engine.registry());
        engine.registry().Register<Door>();
    }
    Scene& Build(const json& data) { return engine.BuildScene(data, "test", 0, &errors); }
};

// House refers to Shed, which comes later, and Shed refers back, so references can be resolved
// only once both objects exist. From House, "../Shed" goes up to Level and down again, "Flag" is a
// child, and a leading slash starts at the scene's root.
const json kHouse = json::parse(R"({"objects": [
  {"name": "Level", "children": [
    {"name": "House", "position": [1, 2, 3], "components": [
      {"type": "Door", "health": 800, "label": "front", "partner": "../Shed", "marker": "Flag",
       "points": ["/Level/Shed", "/Level/House/Flag"]}],
     "children": [{"name": "Flag"}]},
    {"name": "Shed", "active": false, "components": [{"type": "Door", "partner": "/Level/House"}]}
  ]}
]})");

TEST_F(SceneDataTest, LoadsFieldsAndResolvesRelativeAndAbsoluteReferences) {
    Scene& s = Build(kHouse);
    EXPECT_TRUE(errors.empty()) << errors.front();
    GameObject* house = s.Find("Level/House");
    ASSERT_NE(house, nullptr);
    auto* door = house->GetComponent<Door>();
    EXPECT_EQ(door->health, 800);
    EXPECT_EQ(door->label, "front");
    EXPECT_FLOAT_EQ(door->speed, 1) << "absent fields keep the constructor's value";
    EXPECT_EQ(house->localPosition, (Vec3{1, 2, 3}));
    // Both fields are given as paths to an object; the type of the Ref decides whether it yields
    // that object or its Door.
    EXPECT_EQ(door->partner.Get(), s.Find("Level/Shed")->GetComponent<Door>());
    EXPECT_EQ(door->marker.Get(), s.Find("Level/House/Flag"));
    ASSERT_EQ(door->points.size(), 2u);
    EXPECT_FALSE(s.Find("Level/Shed")->activeInHierarchy());
}

TEST_F(SceneDataTest, BadFieldsAreReportedAndDefaultsKept) {
    json data = json::parse(R"({"objects": [
      {"name": "A", "components": [
         {"type": "Door", "health": "lots", "speed": [1], "helth": 3, "partner": "Nowhere",
          "points": [".", "Missing"]},
         {"type": "NoSuchThing"}]}]})");
    Scene& s = Build(data);
    auto* door = s.Find("A")->GetComponent<Door>();
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->health, 500);
    EXPECT_FLOAT_EQ(door->speed, 1);
    // Matches part of a line, so neither the order of the errors nor additional ones matter.
    auto has = [&](const std::string& f) {
        return std::any_of(errors.begin(), errors.end(),
                           [&](auto& e) { return e.find(f) != std::string::npos; });
    };
    EXPECT_TRUE(has("'health': expected a whole number"));
    EXPECT_TRUE(has("'speed': expected a number"));
    EXPECT_TRUE(has("unknown field 'helth'"));
    EXPECT_TRUE(has("names no object 'Nowhere'"));
    EXPECT_TRUE(has("unknown component type 'NoSuchThing'"));
    // Each line names the object, the component, the field and the entry of a list.
    EXPECT_TRUE(
        has("object 'A' component Door field 'health': expected a whole number, found "
            "\"lots\""));
    EXPECT_TRUE(has("object 'A' component Door: unknown field 'helth'"));
    EXPECT_TRUE(
        has("object 'A' component Door field 'points' entry 1: field 'v': names no "
            "object 'Missing'"));
    // The "." entry resolves and stays; the one that names nothing is dropped, not kept as an
    // empty reference.
    EXPECT_EQ(door->points.size(), 1u);
}

TEST_F(SceneDataTest, CloneRemapsReferencesInsideTheCopyOnly) {
    Scene& s = Build(kHouse);
    GameObject* house = s.Find("Level/House");
    // Set on the original alone, so a clone that took over more than the serialised fields would
    // show it.
    house->GetComponent<Door>()->runtimeOnly = true;
    GameObject* copy = engine.Instantiate(house, s.Find("Level"), {5, 0, 0}, Quat::Identity());
    auto* d = copy->GetComponent<Door>();
    EXPECT_EQ(d->health, 800);
    EXPECT_FALSE(d->runtimeOnly);
    EXPECT_EQ(d->marker.Get(), copy->Find("Flag")) << "points inside the copy point at the copy";
    EXPECT_EQ(d->partner.Get(), s.Find("Level/Shed")->GetComponent<Door>()) << "outside stays";
    // The data spells this one as the absolute path /Level/House/Flag, yet it follows the copy:
    // what counts is that the target lies inside the cloned tree, not how its path was written.
    EXPECT_EQ(d->points[1].Get(), copy->Find("Flag"));
    EXPECT_EQ(copy->position(), (Vec3{5, 0, 0}));
    EXPECT_TRUE(copy->activeInHierarchy());
}

TEST_F(SceneDataTest, DumpReadsBackToTheSameScene) {
    Scene& s = Build(kHouse);
    json dump = DumpScene(s);
    // A second engine has its own registry, so the types are registered again, and its scene is
    // built from the dump alone.
    Engine other;
    RegisterPlatformComponents(other.registry());
    other.registry().Register<Door>();
    std::vector<std::string> errs;
    Scene& t = other.BuildScene(dump, "again", 0, &errs);
    EXPECT_TRUE(errs.empty()) << errs.front();
    auto* d = t.Find("Level/House")->GetComponent<Door>();
    EXPECT_EQ(d->health, 800);
    EXPECT_EQ(d->marker.Get(), t.Find("Level/House/Flag"));
}

TEST(PrefabTest, InstancesExpandWithOverrides) {
    auto dir = std::filesystem::temp_directory_path() / "hr_prefab_test";
    std::filesystem::create_directories(dir / "prefabs");
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before LoadSceneData reads it.
    std::ofstream(dir / "prefabs/house.json")
        << R"({"name": "House", "components": [{"type": "Door"}],
        "children": [{"name": "Flag", "components": [{"type": "Door", "label": "flag"}]}]})";
    std::ofstream(dir / "scene.json")
        << R"({"objects": [{"prefab": "prefabs/house.json", "name": "Big House",
        "position": [4, 0, 0], "overrides": [{"path": "Flag", "type": "Door", "fields": {"health": 9}}]}]})";
    std::ofstream(dir / "bad.json") << R"({"objects": [{"prefab": "../outside.json"}]})";
    json data;
    std::string error;
    ASSERT_TRUE(LoadSceneData(dir, "scene.json", data, error)) << error;
    EXPECT_EQ(data["objects"][0]["name"], "Big House");
    // The override's path picks the child, its type the component, and its fields are merged in:
    // health 9 is added while the label from the prefab stays.
    EXPECT_EQ(data["objects"][0]["children"][0]["components"][0]["health"], 9);
    EXPECT_EQ(data["objects"][0]["children"][0]["components"][0]["label"], "flag");
    EXPECT_FALSE(LoadSceneData(dir, "bad.json", data, error));
    EXPECT_NE(error.find("inside the assets folder"), std::string::npos);
    EXPECT_FALSE(LoadSceneData(dir, "missing.json", data, error));
    std::filesystem::remove_all(dir);
}

// A scene loaded again builds from the data of its first load while its files stay as they were,
// and from the files again once the scene's own file or one of its prefabs has changed.
TEST(PrefabTest, ASceneLoadedAgainSeesEveryChangedFile) {
    auto dir = std::filesystem::temp_directory_path() / "hr_scene_reload_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "prefabs");
    auto write = [&](const char* file, const std::string& text) {
        std::ofstream(dir / file) << text;
    };
    // The health comes from the prefab and the name from the scene's file, so a failing row tells
    // which of the two was not read again.
    auto house = [](int health) {
        return R"({"name": "House", "components": [{"type": "Door", "health": )" +
               std::to_string(health) + "}]}";
    };
    auto scene = [](const char* name) {
        return std::string(R"({"objects": [{"prefab": "prefabs/house.json", "name": ")") + name +
               R"("}]})";
    };
    write("prefabs/house.json", house(100));
    write("scene.json", scene("Shop"));
    EngineOptions options;
    options.assetsDir = dir;
    Engine engine(options);
    engine.registry().Register<Door>();
    engine.SetSceneList({{"street", "scene.json"}});
    struct Case {
        const char* change;
        std::function<void()> apply;
        const char* name;
        int health;
    };
    // Changes stay in force: the last row still expects the 2500 of the row before. Both edits
    // also alter the length of their file, 2500 against 100 and Bakery against Shop.
    const Case cases[] = {
        {"first load", [] {}, "Shop", 100},
        {"nothing changed", [] {}, "Shop", 100},
        {"the prefab changed", [&] { write("prefabs/house.json", house(2500)); }, "Shop", 2500},
        {"the scene's file changed", [&] { write("scene.json", scene("Bakery")); }, "Bakery", 2500},
    };
    for (const Case& c : cases) {
        c.apply();
        ASSERT_TRUE(engine.LoadSceneNow(0)) << c.change;
        GameObject* o = engine.Find(c.name);
        ASSERT_NE(o, nullptr) << c.change;
        EXPECT_EQ(o->GetComponent<Door>()->health, c.health) << c.change;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
