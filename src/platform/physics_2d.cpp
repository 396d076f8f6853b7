/*
 * Finds overlapping pairs of flat boxes and circles at each fixed step and tells the listeners on
 * both objects when a pair meets or parts. Colliders add themselves when enabled and remove
 * themselves when disabled. FixedStep takes each collider's shape once, compares the pairs with
 * those remembered in touching_, stores the new set and only then calls handlers, because these
 * may change the world.
 */
#include "platform/physics_2d.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui.hpp"

namespace hr {

namespace {
bool CircleBox(Vec2 c, float r, const Shape2D& box) {
    // Each axis gives the gap between the circle's centre and the box, or 0 within its span. For a
    // box with half extents of 1 and a circle of radius 1 at (2, 2) the gaps are 1 and 1; 2 > 1,
    // so they miss although the circle's bounding square touches the corner.
    float dx = std::max(std::abs(c.x - box.center.x) - box.half.x, 0.0f);
    float dy = std::max(std::abs(c.y - box.center.y) - box.half.y, 0.0f);
    return dx * dx + dy * dy <= r * r;
}
}  // namespace

bool Shape2D::Overlaps(const Shape2D& o) const {
    if (kind == Kind::Circle && o.kind == Kind::Circle) {
        float r = radius + o.radius;
        Vec2 d = center - o.center;
        return d.x * d.x + d.y * d.y <= r * r;
    }
    if (kind == Kind::Circle) return CircleBox(center, radius, o);
    if (o.kind == Kind::Circle) return CircleBox(o.center, o.radius, *this);
    // Boxes stay aligned with the axes, so two gap tests are enough; shared edges count as
    // overlap.
    return std::abs(center.x - o.center.x) <= half.x + o.half.x &&
           std::abs(center.y - o.center.y) <= half.y + o.half.y;
}

Vec2 Collider2D::Center() const {
    Rect r;
    // The first case yields pixels and the second world units. Size, radius and offset are used
    // without conversion, so they must be given in the same units as the centre.
    if (ScreenRectOf(*gameObject(), r)) return r.Center() + offset;
    Vec3 p = gameObject()->position();
    return Vec2{p.x, p.y} + offset;
}

void Collider2D::Serialize(Archive& a) {
    a("isTrigger", isTrigger);
    a("offset", offset);
}

void Collider2D::OnEnable() {
    PhysicsWorld2D::Of(engine()).Add(this);
}

void Collider2D::OnDisable() {
    if (auto w = engine().system<PhysicsWorld2D>()) w->Remove(this);
}

void BoxCollider2D::Serialize(Archive& a) {
    Collider2D::Serialize(a);
    a("size", size);
}

Shape2D BoxCollider2D::ComputeShape() const {
    Shape2D s;
    s.kind = Shape2D::Kind::Box;
    s.center = Center();
    // Negative sizes are accepted, and the object's scale plays no part.
    s.half = {std::abs(size.x) / 2, std::abs(size.y) / 2};
    return s;
}

void CircleCollider2D::Serialize(Archive& a) {
    Collider2D::Serialize(a);
    a("radius", radius);
}

Shape2D CircleCollider2D::ComputeShape() const {
    Shape2D s;
    s.kind = Shape2D::Kind::Circle;
    s.center = Center();
    s.radius = std::abs(radius);
    return s;
}

PhysicsWorld2D& PhysicsWorld2D::Of(Engine& engine) {
    if (auto w = engine.system<PhysicsWorld2D>()) return *w;
    return engine.AddSystem(std::make_unique<PhysicsWorld2D>());
}

// A second add is ignored; a duplicate would be tested against itself and others twice.
void PhysicsWorld2D::Add(Collider2D* c) {
    if (std::find(colliders_.begin(), colliders_.end(), c) == colliders_.end())
        colliders_.push_back(c);
}

void PhysicsWorld2D::Remove(Collider2D* c) {
    std::erase(colliders_, c);
    uint64_t id = c->InstanceId();
    std::erase_if(touching_, [id](const auto& key) { return key.first == id || key.second == id; });
}

void PhysicsWorld2D::FixedStep(double) {
    std::vector<Shape2D> shapes;
    shapes.reserve(colliders_.size());
    // shapes runs parallel to colliders_, index by index, so the pair loop needn't compute a shape
    // again for every partner.
    for (Collider2D* c : colliders_) shapes.push_back(c->shape());

    std::set<std::pair<uint64_t, uint64_t>> now;
    std::vector<std::pair<Ref<Collider2D>, Ref<Collider2D>>> entered, left;
    for (size_t i = 0; i < colliders_.size(); ++i)
        for (size_t j = i + 1; j < colliders_.size(); ++j) {
            Collider2D* a = colliders_[i];
            Collider2D* b = colliders_[j];
            if (!a->isTrigger && !b->isTrigger) continue;
            // Colliders on one object don't report each other.
            if (a->gameObject() == b->gameObject()) continue;
            if (!shapes[i].Overlaps(shapes[j])) continue;
            uint64_t ia = a->InstanceId(), ib = b->InstanceId();
            // The spelled-out type copies the ids, where auto would keep references to ia and ib.
            std::pair<uint64_t, uint64_t> key = std::minmax(ia, ib);
            now.insert(key);
            if (!touching_.count(key)) entered.emplace_back(a, b);
        }
    for (const auto& key : touching_)
        if (!now.count(key)) {
            Collider2D *a = nullptr, *b = nullptr;
            // touching_ holds only ids, so the colliders are looked up again; an exit is reported
            // only when both are still in the world.
            for (Collider2D* c : colliders_) {
                if (c->InstanceId() == key.first) a = c;
                if (c->InstanceId() == key.second) b = c;
            }
            if (a && b) left.emplace_back(a, b);
        }
    // Must precede the handlers, since a Remove called from one of them erases pairs from
    // touching_, and those have to stay erased.
    touching_ = std::move(now);

    // Handlers may move, disable or destroy anything; every target is re-checked before it runs.
    auto deliver = [](Ref<Collider2D>& self, Ref<Collider2D>& other, bool enter) {
        if (!self || !other) return;
        std::vector<Ref<Component>> cs;
        for (auto& c : self->gameObject()->components()) cs.emplace_back(c.get());
        for (auto& r : cs) {
            Component* c = r.Get();
            // The other collider is tested before each component, as the previous handler may have
            // destroyed it.
            if (!c || !c->IsActiveAndEnabled() || !other) continue;
            // Only components that also derive from Trigger2DListener are told.
            if (auto* l = dynamic_cast<Trigger2DListener*>(c)) {
                if (enter)
                    l->OnTriggerEnter2D(*other);
                else
                    l->OnTriggerExit2D(*other);
            }
        }
    };
    // Exits go first, so a collider passing from one partner to the next within a step hears of
    // the old one's end before the new one's start.
    for (auto& [a, b] : left) {
        deliver(a, b, false);
        deliver(b, a, false);
    }
    for (auto& [a, b] : entered) {
        deliver(a, b, true);
        deliver(b, a, true);
    }
}

}  // namespace hr
