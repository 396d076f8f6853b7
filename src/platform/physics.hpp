#pragma once
// Our own small physics: box, sphere and capsule colliders; trigger volumes that report enter at
// fixed steps; ray and segment casts with layer masks; rigid bodies that are either moved by code
// (kinematic) or fall with gravity until they rest on a collider.
//
// A collider's layer is its object's layer, read at every query. Colliders join the world when
// enabled and leave it when disabled or destroyed. The PhysicsWorld system is installed on the
// engine the first time something needs it (PhysicsWorld::Of). See docs/engine-simulation.md.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/component.hpp"
#include "platform/engine.hpp"

namespace hr {

class Rigidbody;

struct Bounds {
    Vec3 min, max;
    bool Intersects(const Bounds& o) const {
        return min.x <= o.max.x && max.x >= o.min.x && min.y <= o.max.y && max.y >= o.min.y &&
               min.z <= o.max.z && max.z >= o.min.z;
    }
    // Grows the box to hold `p`.
    void Encapsulate(Vec3 p) {
        min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
    Vec3 center() const { return (min + max) * 0.5f; }
    Vec3 size() const { return max - min; }
};

// A collider's shape in world space: an oriented box, or a capsule (a sphere is a capsule whose
// two end points coincide).
struct WorldShape {
    enum class Kind { Box, Capsule };
    Kind kind = Kind::Box;
    Vec3 center;       // box centre
    Vec3 axis[3];      // box axes, unit length
    Vec3 half;         // box half extents along its axes
    Vec3 p0, p1;       // capsule segment
    float radius = 0;  // capsule radius
    Bounds bounds;

    void Translate(Vec3 d);
    bool Overlaps(const WorldShape& o) const;
    // Nearest entry of a ray into the shape within maxDistance; a ray starting inside misses.
    bool Raycast(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const;
};

class Collider;

struct RaycastHit {
    Vec3 point;
    Vec3 normal;
    float distance = 0;
    Collider* collider = nullptr;
    GameObject* gameObject() const;
};

class Collider : public Component {
public:
    bool isTrigger = false;
    Vec3 center;  // in the object's local space

    // The rigid body this collider moves with: on its object or the nearest ancestor.
    Rigidbody* attachedRigidbody() const;
    // Made again only when the object's world transform or the shape's own fields changed.
    const WorldShape& worldShape() const;
    Bounds bounds() const { return worldShape().bounds; }
    bool Overlaps(const Collider& other) const { return worldShape().Overlaps(other.worldShape()); }
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit);

    void Serialize(Archive& a) override;
    void OnEnable() override;
    void OnDisable() override;

protected:
    virtual WorldShape ComputeShape() const = 0;
    // The shape's own fields beside `center` (size, radius, height), for the cache.
    using ShapeFields = std::array<float, 3>;
    virtual ShapeFields OwnFields() const = 0;
    Vec3 WorldCenter() const;

private:
    struct ShapeInputs {
        uint64_t transformStamp = 0;
        Vec3 center;
        ShapeFields fields{};
    };
    mutable ShapeInputs shapeInputs_;
    mutable bool shapeMade_ = false;
    mutable WorldShape shape_;
};

class BoxCollider : public Collider {
    HR_COMPONENT(BoxCollider)
public:
    Vec3 size{1, 1, 1};
    void Serialize(Archive& a) override;

protected:
    WorldShape ComputeShape() const override;
    ShapeFields OwnFields() const override;
};

class SphereCollider : public Collider {
    HR_COMPONENT(SphereCollider)
public:
    float radius = 0.5f;
    void Serialize(Archive& a) override;

protected:
    WorldShape ComputeShape() const override;
    ShapeFields OwnFields() const override;
};

// Upright along the object's Y axis; height includes both caps.
class CapsuleCollider : public Collider {
    HR_COMPONENT(CapsuleCollider)
public:
    float radius = 0.5f;
    float height = 2;
    void Serialize(Archive& a) override;

protected:
    WorldShape ComputeShape() const override;
    ShapeFields OwnFields() const override;
};

class Rigidbody final : public Component {
    HR_COMPONENT(Rigidbody)
public:
    bool isKinematic = false;  // kinematic bodies are moved by code or navigation agents
    bool useGravity = true;
    Vec3 velocity;

    void Serialize(Archive& a) override;
    void OnEnable() override;
    void OnDisable() override;
};

// Trigger enters at fixed steps, falling bodies, and the queries.
class PhysicsWorld : public EngineSystem {
public:
    // Made by `Of`, which installs it on the engine; it keeps nothing of the engine itself.
    explicit PhysicsWorld(Engine&) {}
    // The engine's physics world, installed on first use.
    static PhysicsWorld& Of(Engine& engine);

    Vec3 gravity{0, -9.81f, 0};

    // Nearest non-trigger collider on a layer in `layerMask` along the ray, within maxDistance.
    bool Raycast(const Ray& ray, float maxDistance, uint32_t layerMask, RaycastHit& hit);
    bool Linecast(Vec3 from, Vec3 to, uint32_t layerMask, RaycastHit& hit);

    // For batches of casts (the particles): refresh world shapes once, then cast many segments.
    void SyncTransforms();
    bool CastSegment(Vec3 from, Vec3 to, uint32_t layerMask, RaycastHit& hit,
                     const GameObject* ignore = nullptr) const;
    // The colliders one batch of casts can hit (an emitter's particles in a frame): solid, on a
    // layer of `layerMask`, not on `ignore`, and with a box that meets `region` (every box when
    // null), in the world's order. CastSegmentAmong them gives what CastSegment gives for every
    // segment inside the region. Valid until a collider joins or leaves, or a shape is synced.
    struct CastTarget {
        const WorldShape* shape;
        Collider* collider;
    };
    void GatherCastTargets(uint32_t layerMask, const GameObject* ignore, const Bounds* region,
                           std::vector<CastTarget>& out) const;
    static bool CastSegmentAmong(const std::vector<CastTarget>& targets, Vec3 from, Vec3 to,
                                 RaycastHit& hit);

    void FixedStep(double dt) override;

    void Add(Collider* c);
    void Remove(Collider* c);
    void Add(Rigidbody* b);
    void Remove(Rigidbody* b);
    size_t colliderCount() const { return entries_.size(); }

private:
    struct Entry {
        Collider* collider;
        WorldShape shape;
        Rigidbody* body = nullptr;
    };
    void MoveBodies(double dt);
    void FindTriggerEnters();
    bool Blocked(const WorldShape& s, const Rigidbody* self) const;
    static bool CastTargetable(const Entry& e, uint32_t layerMask, const GameObject* ignore);

    std::vector<Entry> entries_;
    std::vector<Rigidbody*> bodies_;
    // Pairs of instance ids, smaller first, in order: a sorted list, made anew at each step,
    // costs no node to allocate per pair.
    std::vector<std::pair<uint64_t, uint64_t>> touching_;
};

// Queries on the running engine's world (Engine::Current()).
struct Physics {
    static bool Raycast(const Ray& ray, float maxDistance, uint32_t layerMask, RaycastHit& hit);
    static bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance = 1e30f);
    static bool Linecast(Vec3 from, Vec3 to, uint32_t layerMask, RaycastHit& hit);
};

}  // namespace hr
