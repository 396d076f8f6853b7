// Figures for the busiest level: ~10 buildings, ~10 units, ~40 trigger volumes and ~1000 water
// particles in the air, on a 30 x 60 street.
#include <benchmark/benchmark.h>

#include "platform/platform.hpp"

using namespace hr;

namespace {

// Times the fixed physics step, the water, ray casts, navigation mesh builds and crowd movement
// one by one, calling each subsystem directly inside the timed loop instead of stepping a whole
// frame. Every benchmark builds its own BusyLevel first, outside the timing, and adds what it
// needs on top, such as a navigation surface or agents. Fixed seeds for the engine and for the
// crowd's destinations keep the work comparable between runs.
struct BusyLevel {
    Engine engine{EngineOptions{.seed = 11}};
    GameObject* level = nullptr;
    std::vector<GameObject*> units;
    ParticleSystem* water = nullptr;

    explicit BusyLevel(bool withWater) {
        level = engine.CreateObject("Level 5");
        GameObject* street = engine.CreateObject("Street", level);
        // Half the 0.2 thickness below zero, so the top of the street lies at y = 0, where the
        // units stand.
        street->localPosition = {0, -0.1f, 0};
        street->AddComponent<NavMeshSource>()->size = {30, 0.2f, 60};
        street->AddComponent<BoxCollider>()->size = {30, 0.2f, 60};
        for (int i = 0; i < 10; ++i) {
            GameObject* house = engine.CreateObject("House", level);
            house->layer = Layers::NameToLayer("Buildings");
            // Houses alternate between x = -9 and 9, with z from -24 to 25.5. Being 8 wide, they
            // leave the strip from x = -5 to 5 free.
            house->localPosition = {i % 2 ? 9.0f : -9.0f, 3, -24.0f + 5.5f * float(i)};
            house->AddComponent<BoxCollider>()->size = {8, 6, 4};
            // One trigger per house; these 10 and the 30 way points below make up the 40 trigger
            // volumes.
            auto* fire = engine.CreateObject("FirePoint", house)->AddComponent<BoxCollider>();
            fire->isTrigger = true;
            fire->size = {1.6f, 1.2f, 1.6f};
        }
        for (int i = 0; i < 30; ++i) {
            auto* wp = engine.CreateObject("WayPoint", level)->AddComponent<BoxCollider>();
            wp->isTrigger = true;
            wp->size = {1, 2, 1};
            // Three columns at x = -4, 0 and 4, with z running from -29 to 29.
            wp->gameObject()->localPosition = {float(i % 3) * 4 - 4, 1, float(i) * 2 - 29};
        }
        for (int i = 0; i < 10; ++i) {
            GameObject* u = engine.CreateObject("Unit", level);
            u->layer = Layers::NameToLayer("Units");
            u->localPosition = {0, 0, -25.0f + 5 * float(i)};
            u->AddComponent<CapsuleCollider>();
            // Kinematic, so gravity and contacts don't push the units away from where a benchmark
            // puts them.
            u->AddComponent<Rigidbody>()->isKinematic = true;
            units.push_back(u);
        }
        GameObject* aim = engine.CreateObject("AimSurface", level);
        aim->layer = Layers::NameToLayer("BackForMover");
        aim->AddComponent<BoxCollider>()->size = {30, 0.1f, 60};
        // Without water the pointer stays null, so a benchmark that reads `water` has to pass
        // true.
        if (withWater) {
            GameObject* pump = engine.CreateObject("Pump", level);
            pump->localPosition = {0, 4, -32};
            pump->localRotation = Quat::Euler({-5, 0, 0});
            water = pump->AddComponent<ParticleSystem>();
            water->collision = true;
            water->collidesWith = Layers::GetMask("Buildings") | Layers::GetMask("Units") |
                                  Layers::GetMask("Default");
            water->coneAngle = 25;
            water->startSpeed = 25;
            water->gravityModifier = 1;
            water->startLifetime = 3;
            water->emissionRate = 1500;
            // The cap sets the load: 1500 a second living 3 s would come to 4500, and 1000 are out
            // after about 0.67 s if none die sooner.
            water->maxParticles = 1000;
            water->Play();
        }
    }
};

void BM_FixedStepTriggers(benchmark::State& state) {
    BusyLevel level(false);
    auto& world = PhysicsWorld::Of(level.engine);
    float t = 0;
    for (auto _ : state) {
        t += 0.02f;
        // Each unit swings between x = -8 and 8 at its own phase, so overlaps with the triggers
        // keep changing from step to step.
        for (size_t i = 0; i < level.units.size(); ++i)
            level.units[i]->localPosition.x = 8 * std::sin(t + float(i));
        world.FixedStep(0.02);
    }
    state.counters["colliders"] = double(world.colliderCount());
}
BENCHMARK(BM_FixedStepTriggers);

void BM_WaterFrame(benchmark::State& state) {
    BusyLevel level(true);
    for (int i = 0; i < 120; ++i) level.engine.Step(1.0 / 60);  // a full spray in the air
    auto& sim = ParticleSimulation::Of(level.engine);
    // Only the particle update is timed; the whole engine steps above serve to fill the air.
    for (auto _ : state) sim.Update(1.0 / 60);
    state.counters["particles"] = double(level.water->particleCount());
}
BENCHMARK(BM_WaterFrame);

// Arg 0: against every layer; arg 1: against the aiming surface's layer only (the finger's ray).
void BM_Raycast(benchmark::State& state) {
    BusyLevel level(false);
    uint32_t mask = state.range(0) ? Layers::GetMask("BackForMover") : Layers::kAll;
    RaycastHit hit;
    int hits = 0;
    // The ray drops 0.6 for each unit of z, so from height 20 it would meet the ground near x =
    // 3.3, z = 3.3, inside the street.
    for (auto _ : state)
        hits += PhysicsWorld::Of(level.engine)
                    .Raycast(Ray{{0, 20, -30}, Vec3{0.1f, -0.6f, 1}.Normalized()}, 200, mask, hit);
    // Using the count keeps the compiler from dropping the casts as dead work.
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Raycast)->Arg(0)->Arg(1);

void BM_NavMeshBuild(benchmark::State& state) {
    BusyLevel level(false);
    auto* surface = level.level->AddComponent<NavMeshSurface>();
    // Benchmark arguments are integers, so the cell size comes in hundredths: 25 means 0.25.
    surface->cellSize = float(state.range(0)) / 100;
    // Console logging is off during the builds so that printing isn't timed, and on again for the
    // benchmarks that follow.
    Log::SetConsoleEnabled(false);
    for (auto _ : state) benchmark::DoNotOptimize(surface->Build());
    Log::SetConsoleEnabled(true);
    state.counters["polygons"] = surface->polygonCount();
}
BENCHMARK(BM_NavMeshBuild)->Arg(20)->Arg(25)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_CrowdFrame(benchmark::State& state) {
    BusyLevel level(false);
    level.level->AddComponent<NavMeshSurface>();
    std::vector<NavMeshAgent*> agents;
    for (GameObject* u : level.units) agents.push_back(u->AddComponent<NavMeshAgent>());
    Random rng(5);
    auto& nav = NavigationSystem::Of(level.engine);
    // One update ahead of the loop keeps first-time work out of the figures.
    nav.Update(1.0 / 60);
    for (auto _ : state) {
        // An agent without a path gets a new goal, so the crowd keeps walking and the cost of
        // setting goals is part of the figure. Goals stay within x = -3 to 3, clear of the houses.
        for (NavMeshAgent* a : agents)
            if (!a->hasPath())
                a->SetDestination({rng.Range(-3.0f, 3.0f), 0, rng.Range(-28.0f, 28.0f)});
        nav.Update(1.0 / 60);
    }
}
BENCHMARK(BM_CrowdFrame);

}  // namespace

BENCHMARK_MAIN();
