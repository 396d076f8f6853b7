#pragma once
// Navigation on Recast/Detour. A NavMeshSurface on a level's root builds one navigation mesh from
// the walkable ground under it (NavMeshSource boxes and planes) minus the obstacles under it
// (NavMeshObstacle boxes, and non-trigger colliders on the obstacle layers, "Buildings" unless
// told otherwise). It is built once, at the first need after its first enable (at the latest in
// that frame's navigation update); Build() builds it again.
//
// NavMeshAgents move on the mesh of their nearest ancestor surface (else of the surface whose
// mesh lies under them) through the surface's Detour crowd, in the frame update by scaled game
// time. They write their object's world position on the ground and turn it to face their motion.
// The NavigationSystem that drives them is installed on the engine on first use.
#include <memory>
#include <string>
#include <vector>

#include "platform/component.hpp"
#include "platform/engine.hpp"

namespace hr {

class NavMeshAgent;

// Walkable ground: a box or a horizontal plane in its object's local space.
class NavMeshSource : public Component {
    HR_COMPONENT(NavMeshSource)
public:
    std::string shape = "box";  // "box" or "plane" (a plane lies in the local XZ plane at center)
    Vec3 size{10, 0.1f, 10};
    Vec3 center;
    void Serialize(Archive& a) override;
};

// Cut out of the walkable ground when the mesh is built: a box in its object's local space.
class NavMeshObstacle : public Component {
    HR_COMPONENT(NavMeshObstacle)
public:
    Vec3 size{1, 1, 1};
    Vec3 center;
    void Serialize(Archive& a) override;
};

class NavMeshSurface : public Component {
    HR_COMPONENT(NavMeshSurface)
public:
    NavMeshSurface();
    ~NavMeshSurface() override;

    float agentRadius = 0.5f;  // walls keep this far from the walkable edge
    float agentHeight = 2;
    float maxClimb = 0.4f;
    float maxSlope = 45;  // degrees
    float cellSize = 0.25f;
    float cellHeight = 0.2f;
    int maxAgents = 128;
    float destinationSnap = 2;  // how far off the mesh a destination may lie and still be taken
    std::vector<std::string> obstacleLayers{"Buildings"};

    bool Build();
    bool isBuilt() const;
    // Builds if it has not been tried yet; false when there is no mesh.
    bool EnsureBuilt();
    int polygonCount() const;
    // The nearest point on the mesh within maxDistance of `point`.
    bool SamplePosition(Vec3 point, float maxDistance, Vec3& out);
    // The corners of the shortest path on the mesh (empty when there is none).
    bool CalculatePath(Vec3 from, Vec3 to, std::vector<Vec3>& corners);

    void Serialize(Archive& a) override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    struct Data;  // Recast/Detour state

private:
    friend class NavMeshAgent;
    friend class NavigationSystem;
    void Step(float dt);
    std::unique_ptr<Data> data_;
    bool tried_ = false;
    std::vector<NavMeshAgent*> agents_;
};

class NavMeshAgent final : public Component {
    HR_COMPONENT(NavMeshAgent)
public:
    float speed = 3.5f;
    float acceleration = 8;
    float angularSpeed = 120;  // degrees per second
    float radius = 0.5f;
    float height = 2;
    float stoppingDistance = 0;

    // False (with a warning) when the point is not on the mesh or the agent has no mesh.
    bool SetDestination(Vec3 target);
    Vec3 destination() const { return destination_; }
    void Stop() { SetStopped(true); }
    void Resume() { SetStopped(false); }
    void SetStopped(bool stopped);
    bool isStopped() const { return stopped_; }
    // Drops the destination.
    void ResetPath();
    // Puts the agent at a point of the mesh at once.
    bool Warp(Vec3 position);

    bool hasPath() const { return hasPath_; }
    float remainingDistance() const { return remaining_; }
    Vec3 velocity() const { return velocity_; }
    bool isOnNavMesh() const { return crowdIndex_ >= 0; }
    NavMeshSurface* surface() const { return surface_.Get(); }

    void Serialize(Archive& a) override;
    void OnEnable() override;
    void OnDisable() override;

private:
    friend class NavMeshSurface;
    friend class NavigationSystem;
    NavMeshSurface* FindSurface();
    bool Place();  // joins the surface's crowd at the object's position
    void Leave();
    void RequestMove();
    void ApplyParams();
    void AfterStep(float dt);
    float MeasureRemaining();
    std::string Name() const;

    Ref<NavMeshSurface> surface_;
    int crowdIndex_ = -1;
    bool hasPath_ = false;
    bool stopped_ = false;
    bool warnedOffMesh_ = false;
    bool warnedNoSurface_ = false;
    Vec3 destination_;
    Vec3 velocity_;
    Vec3 lastWritten_;
    float remaining_ = 0;
    float applied_[4] = {-1, -1, -1, -1};  // speed, acceleration, radius, height in the crowd
    float bestRemaining_ = 0;
    float noProgressTime_ = 0;
    float heldTime_ = 0;  // stalled next to the destination
    float heldBest_ = 0;
    bool warnedStuck_ = false;
};

// Builds pending surfaces and moves every surface's crowd each frame by scaled game time.
class NavigationSystem : public EngineSystem {
public:
    static NavigationSystem& Of(Engine& engine);
    // Made by `Of`, which installs it on the engine; it keeps nothing of the engine itself.
    explicit NavigationSystem(Engine&) {}
    void Update(double dt) override;
    void Add(NavMeshSurface* s);
    void Remove(NavMeshSurface* s);
    void Add(NavMeshAgent* a);
    void Remove(NavMeshAgent* a);
    const std::vector<NavMeshSurface*>& surfaces() const { return surfaces_; }

    // Agents with no progress toward their destination for this long log a warning.
    static constexpr float kStuckSeconds = 4;

private:
    std::vector<NavMeshSurface*> surfaces_;
    std::vector<NavMeshAgent*> agents_;  // waiting for a surface
};

}  // namespace hr
