#pragma once
// Flat colliders in the screen's plane, for things that meet on a user-interface canvas (the
// fortune wheel's pins passing its pointer). A collider on a widget of a screen canvas sits at
// the widget's screen rectangle's centre (pixels, rotated with its parents); any other one at
// its object's world x and y. Contacts are found at fixed steps: enter when a pair starts to
// overlap, exit when it stops. A pair counts when at least one of the two is a trigger.
//
// Separate from the 3D world (physics.hpp): the two never meet, and the wheel needs neither
// bodies nor casts. The PhysicsWorld2D system is installed on first use.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/component.hpp"
#include "platform/engine.hpp"

namespace hr {

class Collider2D;

// Components that want to hear of contacts of their object's 2D colliders.
class Trigger2DListener {
public:
    virtual ~Trigger2DListener() = default;
    virtual void OnTriggerEnter2D(Collider2D& /*other*/) {}
    virtual void OnTriggerExit2D(Collider2D& /*other*/) {}
};

struct Shape2D {
    enum class Kind { Box, Circle };
    Kind kind = Kind::Box;
    Vec2 center;
    Vec2 half;         // box half extents (axis aligned)
    float radius = 0;  // circle
    bool Overlaps(const Shape2D& o) const;
};

class Collider2D : public Component {
public:
    bool isTrigger = false;
    Vec2 offset;  // from the centre, unrotated

    Vec2 Center() const;
    Shape2D shape() const { return ComputeShape(); }
    bool Overlaps(const Collider2D& other) const { return shape().Overlaps(other.shape()); }

    void Serialize(Archive& a) override;
    void OnEnable() override;
    void OnDisable() override;

protected:
    virtual Shape2D ComputeShape() const = 0;
};

class BoxCollider2D : public Collider2D {
    HR_COMPONENT(BoxCollider2D)
public:
    Vec2 size{1, 1};
    void Serialize(Archive& a) override;

protected:
    Shape2D ComputeShape() const override;
};

class CircleCollider2D : public Collider2D {
    HR_COMPONENT(CircleCollider2D)
public:
    float radius = 0.5f;
    void Serialize(Archive& a) override;

protected:
    Shape2D ComputeShape() const override;
};

class PhysicsWorld2D : public EngineSystem {
public:
    static PhysicsWorld2D& Of(Engine& engine);

    void FixedStep(double dt) override;
    void Add(Collider2D* c);
    // A collider that leaves the world ends its contacts without an exit: its object may be
    // going away, and no handler should run inside a disable.
    void Remove(Collider2D* c);
    size_t colliderCount() const { return colliders_.size(); }

private:
    std::vector<Collider2D*> colliders_;
    std::set<std::pair<uint64_t, uint64_t>> touching_;  // instance ids, smaller first
};

}  // namespace hr
