// The shipped levels' walkable ground: every level builds its navigation mesh, and an agent
// sent to any waypoint of its level gets there.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/navigation.hpp"
#include "platform/physics.hpp"
#include "platform/platform.hpp"
#include "platform/scene_data.hpp"
#include "scenes/game_setup.hpp"
#include "platform/log.hpp"
#include "units/good_unit_mover.hpp"

using namespace hr;

namespace {

TEST(LevelNavigationTest, EveryWaypointOfEveryLevelCanBeReached) {
    EngineOptions o;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    Engine engine(o);
    SetUpGame(engine);
    LogCapture logs;
    ASSERT_TRUE(engine.LoadSceneNow(1));
    GameObject* levels = engine.Find("Levels");
    ASSERT_NE(levels, nullptr);
    ASSERT_GE(levels->children().size(), 5u);
    for (auto& level : levels->children()) {
        level->SetActive(true);
        auto* surface = level->GetComponent<NavMeshSurface>();
        ASSERT_NE(surface, nullptr) << level->name;
        ASSERT_TRUE(surface->EnsureBuilt()) << level->name;
        GameObject* waypoints = level->Find("Waypoints");
        ASSERT_NE(waypoints, nullptr);
        // A walker of our own, starting at the first street waypoint.
        GameObject* walker = engine.CreateObject("Walker", level.get());
        walker->SetPosition(waypoints->children().back()->position());
        auto* agent = walker->AddComponent<NavMeshAgent>();
        agent->speed = 6;
        agent->acceleration = 30;
        agent->radius = 0.35f;
        for (auto& wp : waypoints->children()) {
            Vec3 goal = wp->position();
            ASSERT_TRUE(agent->SetDestination(goal)) << level->name << " " << wp->name;
            int frames = 0;
            while (frames < 60 * 30) {
                engine.Step(1.0 / 60);
                ++frames;
                Vec3 p = walker->position();
                if (std::hypot(p.x - goal.x, p.z - goal.z) < 0.6f) break;
            }
            Vec3 p = walker->position();
            EXPECT_LT(std::hypot(p.x - goal.x, p.z - goal.z), 0.6f)
                << level->name << " " << wp->name;
        }
        engine.Destroy(walker);
        level->SetActive(false);
        engine.Step(1.0 / 60);
    }
    EXPECT_FALSE(logs.Contains(LogLevel::Error, "navigation")) << "no surface failed to build";
}

// Every route a civilian can be sent on: from each of its waypoints to each other one, with its
// own agent, at its walking speed and at the double speed of a flight. The other units are away,
// so a route that fails is the ground's fault, not a crowd's.
TEST(LevelNavigationTest, EveryCivilianRouteOfEveryLevelArrives) {
    EngineOptions o;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    Engine engine(o);
    SetUpGame(engine);
    ASSERT_TRUE(engine.LoadSceneNow(1));
    LogCapture logs;
    GameObject* levels = engine.Find("Levels");
    ASSERT_NE(levels, nullptr);
    for (auto& level : levels->children()) {
        GameObject* units = level->Find("Units");
        ASSERT_NE(units, nullptr) << level->name;
        std::vector<GoodUnitMover*> civilians;
        units->GetComponentsInChildren(civilians);
        ASSERT_FALSE(civilians.empty()) << level->name;
        units->SetActive(false);
        level->SetActive(true);
        ASSERT_TRUE(level->GetComponent<NavMeshSurface>()->EnsureBuilt()) << level->name;
        for (GoodUnitMover* civilian : civilians) {
            const NavMeshAgent* own = civilian->GetComponent<NavMeshAgent>();
            ASSERT_NE(own, nullptr);
            for (float pace : {1.0f, 2.0f}) {
                GameObject* walker = engine.CreateObject("Walker", level.get());
                auto* agent = walker->AddComponent<NavMeshAgent>();
                agent->speed = own->speed * pace;
                agent->acceleration = own->acceleration;
                agent->angularSpeed = own->angularSpeed;
                agent->radius = own->radius;
                agent->height = own->height;
                agent->stoppingDistance = own->stoppingDistance;
                for (auto& from : civilian->_wayPoints)
                    for (auto& to : civilian->_wayPoints) {
                        if (!from || !to || from == to) continue;
                        std::string route = Cat(level->name, " ", civilian->gameObject()->name,
                                                " x", pace, ": ", from->name, " -> ", to->name);
                        ASSERT_TRUE(agent->Warp(from->position())) << route;
                        ASSERT_TRUE(agent->SetDestination(to->position())) << route;
                        // Three times the straight walk, and a few seconds to turn and settle.
                        Vec3 a = from->position(), b = to->position();
                        double limit = 3 * std::hypot(a.x - b.x, a.z - b.z) / agent->speed + 3;
                        for (double t = 0; t < limit && agent->hasPath(); t += 1.0 / 60)
                            engine.Step(1.0 / 60);
                        Vec3 p = walker->position();
                        EXPECT_FALSE(agent->hasPath()) << route << " still walking";
                        EXPECT_LT(std::hypot(p.x - b.x, p.z - b.z), 0.6f) << route;
                    }
                engine.Destroy(walker);
                engine.Step(1.0 / 60);
            }
        }
        level->SetActive(false);
        units->SetActive(true);
        engine.Step(1.0 / 60);
    }
    EXPECT_FALSE(logs.Contains(LogLevel::Warning, "no progress toward"));
}

// A unit may stand on a waypoint for good (an arsonist that drew its own point twice, a
// celebrating civilian); a civilian sent there is held off by it and must still count as there
// and walk on, on every waypoint of every level, with one unit on the spot and with two.
TEST(LevelNavigationTest, ACivilianReachesAWaypointOthersStandOn) {
    EngineOptions o;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    Engine engine(o);
    SetUpGame(engine);
    ASSERT_TRUE(engine.LoadSceneNow(1));
    LogCapture logs;
    GameObject* levels = engine.Find("Levels");
    ASSERT_NE(levels, nullptr);
    for (auto& level : levels->children()) {
        GameObject* units = level->Find("Units");
        ASSERT_NE(units, nullptr);
        GoodUnitMover* civilian = nullptr;
        for (auto& u : units->children())
            if (auto* c = u->GetComponent<GoodUnitMover>(); c && !civilian)
                civilian = c;
            else
                u->SetActive(false);
        ASSERT_NE(civilian, nullptr) << level->name;
        level->SetActive(true);
        for (int i = 0; i < 60; ++i) engine.Step(1.0 / 60);  // past the civilian's first walk
        auto* agent = civilian->GetComponent<NavMeshAgent>();
        std::vector<Ref<GameObject>> points = civilian->_wayPoints;
        for (size_t k = 0; k < points.size(); ++k)
            for (int standing : {1, 2}) {
                GameObject* spot = points[k].Get();
                GameObject* home = points[(k + 1) % points.size()].Get();
                std::string c = Cat(level->name, " ", spot->name, " with ", standing);
                std::vector<GameObject*> others;
                for (int n = 0; n < standing; ++n) {
                    GameObject* other = engine.CreateObject("Standing", level.get());
                    auto* a = other->AddComponent<NavMeshAgent>();
                    a->radius = agent->radius;
                    // The second stands beside the first, on the side the civilian comes from.
                    Vec3 at = spot->position();
                    if (n == 1) at = at + (home->position() - at).Normalized() * 0.7f;
                    ASSERT_TRUE(a->Warp(at)) << c;
                    others.push_back(other);
                }
                ASSERT_TRUE(agent->Warp(home->position())) << c;
                civilian->SetWaypoints({points[k]});
                ASSERT_EQ(civilian->currentPoint(), spot) << c;
                civilian->_wayPoints = {points[k], Ref<GameObject>(home)};
                bool walkedOn = false;
                for (int f = 0; f < 60 * 20 && !walkedOn; ++f) {
                    engine.Step(1.0 / 60);
                    walkedOn = civilian->currentPoint() == home;
                }
                EXPECT_TRUE(walkedOn)
                    << c << ": held off at "
                    << Distance(civilian->gameObject()->position(), spot->position());
                for (GameObject* other : others) engine.Destroy(other);
                engine.Step(1.0 / 60);
            }
        level->SetActive(false);
        for (auto& u : units->children()) u->SetActive(true);
        engine.Step(1.0 / 60);
    }
}

TEST(LevelNavigationTest, AWaypointOffTheGroundIsReportedAtLoad) {
    auto dir = std::filesystem::temp_directory_path() / "hr_offmesh";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "scenes");
    // The first shipped level, with one waypoint moved far outside the street.
    std::string error;
    nlohmann::json level;
    ASSERT_TRUE(LoadSceneData(HOSERUSH_TEST_ASSETS, "scenes/game.json", level, error)) << error;
    nlohmann::json* l1 = nullptr;
    for (auto& o : level["objects"])
        if (o["name"] == "Levels") l1 = &o["children"][0];
    ASSERT_NE(l1, nullptr);
    for (auto& c : (*l1)["children"])
        if (c["name"] == "Waypoints") c["children"][0]["position"] = {40, 0, 90};
    std::ofstream(dir / "scenes/game.json") << level.dump();
    std::ofstream(dir / "scenes/start.json") << R"({"objects": []})";
    EngineOptions o;
    o.assetsDir = dir;
    Engine engine(o);
    SetUpGame(engine);
    ASSERT_TRUE(engine.LoadSceneNow(1));
    LogCapture logs;
    engine.Find("LevelLoader")->SetActive(true);
    for (int i = 0; i < 120; ++i) engine.Step(1.0 / 60);
    EXPECT_TRUE(logs.Contains(LogLevel::Error, "off the walkable ground of 'Level 1'"));
    std::filesystem::remove_all(dir);
}

}  // namespace
