/*
 * Tests shapes against each other and against rays, moves bodies and reports trigger entries. Each
 * collider turns its settings and transform into a WorldShape, either a box or a capsule, and
 * PhysicsWorld keeps a copy of it per entry. FixedStep refreshes body links and shapes, moves the
 * bodies, then compares overlapping pairs with those of the step before. Raycast refreshes the
 * shapes it tests and Linecast syncs them all, while CastSegment, GatherCastTargets and
 * CastSegmentAmong read the kept copies, so after a move SyncTransforms has to run before them.
 */
#include "platform/physics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hr {

namespace {

float At(const Vec3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
Vec3 Min(Vec3 a, Vec3 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vec3 Max(Vec3 a, Vec3 b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
Vec3 Abs(Vec3 v) {
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

// Squared distance between segments p1q1 and p2q2 (Ericson, Real-Time Collision Detection 5.1.9).
float SegmentSegmentDistSq(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
    // Squared lengths up to this count as a point, which keeps the divisions by a and e below away
    // from zero.
    constexpr float eps = 1e-9f;
    Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    float a = Dot(d1, d1), e = Dot(d2, d2), f = Dot(d2, r);
    float s = 0, t = 0;
    if (a <= eps && e <= eps) return Dot(r, r);
    if (a <= eps) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        float c = Dot(d1, r);
        if (e <= eps) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            float b = Dot(d1, d2), denom = a * e - b * b;
            // For parallel segments denom is near zero and many points are equally near, so s
            // starts at 0 and t is worked out from it.
            s = denom > eps ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            // The nearest point on the second line lies outside its segment, so t goes to that end
            // and s is solved again for it. For (0,0,0)-(4,0,0) and (6,3,0)-(6,1,0), t comes out
            // as 1.5 and becomes 1, s is 1, and the squared distance is 5.
            if (t < 0) {
                t = 0;
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1) {
                t = 1;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    Vec3 diff = (p1 + d1 * s) - (p2 + d2 * t);
    return Dot(diff, diff);
}

// Measures the offset along the box's own axes and adds up only what sticks out past each half
// size. With half (1, 1, 1), an offset of (3, 0.5, -2) gives 4 + 0 + 1 = 5; a point inside gives
// 0.
float PointBoxDistSq(const WorldShape& box, Vec3 p) {
    Vec3 d = p - box.center;
    float sum = 0;
    for (int i = 0; i < 3; ++i) {
        float x = Dot(d, box.axis[i]), h = At(box.half, i);
        float out = std::fabs(x) - h;
        if (out > 0) sum += out * out;
    }
    return sum;
}

// The squared distance to a convex box is convex along a segment, so a golden-section search
// finds its minimum. With `within`, the search stops at the first point no further than that:
// every point it looks at is at least the minimum it would end with, so the answer to "within?"
// is the same.
float SegmentBoxDistSq(const WorldShape& box, Vec3 a, Vec3 b,
                       float within = -std::numeric_limits<float>::infinity()) {
    // A sphere has equal ends, so it takes this exit and needs no search.
    if ((b - a).LengthSq() < 1e-12f) return PointBoxDistSq(box, a);
    // The inverse golden ratio: after the interval shrinks by k, one of the two old probes falls
    // exactly where a new one is needed, so each round measures just one new point.
    constexpr float k = 0.6180339887f;
    float lo = 0, hi = 1;
    float x1 = hi - k * (hi - lo), x2 = lo + k * (hi - lo);
    float f1 = PointBoxDistSq(box, Lerp(a, b, x1)), f2 = PointBoxDistSq(box, Lerp(a, b, x2));
    // The interval drops below 1e-5 after about 24 rounds, so 40 is only a backstop. The default
    // within of minus infinity never ends the search early.
    for (int i = 0; i < 40 && hi - lo > 1e-5f && !(f1 <= within) && !(f2 <= within); ++i) {
        if (f1 <= f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - k * (hi - lo);
            f1 = PointBoxDistSq(box, Lerp(a, b, x1));
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + k * (hi - lo);
            f2 = PointBoxDistSq(box, Lerp(a, b, x2));
        }
    }
    // The search looks only between the ends, so both ends are measured too, for the case where
    // the minimum sits on one of them.
    return std::min({f1, f2, PointBoxDistSq(box, a), PointBoxDistSq(box, b)});
}

// Separating axis test of two oriented boxes (Ericson 4.4.1).
bool BoxBox(const WorldShape& a, const WorldShape& b) {
    // Added to each absolute value so that nearly parallel edges, whose cross product is almost
    // zero, cannot look like a separating axis through rounding.
    constexpr float eps = 1e-6f;
    float R[3][3], AbsR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // R holds b's axes as seen from a, so all tests below work in a's frame.
            R[i][j] = Dot(a.axis[i], b.axis[j]);
            AbsR[i][j] = std::fabs(R[i][j]) + eps;
        }
    Vec3 d = b.center - a.center;
    float t[3] = {Dot(d, a.axis[0]), Dot(d, a.axis[1]), Dot(d, a.axis[2])};
    float ea[3] = {a.half.x, a.half.y, a.half.z}, eb[3] = {b.half.x, b.half.y, b.half.z};
    // The face directions of a: the boxes are apart if the centers are further apart along one of
    // them than both extents together. Two aligned boxes with half size 0.5 overlap at a distance
    // of 0.9 and are separate at 1.1; exact contact counts as overlap.
    for (int i = 0; i < 3; ++i) {
        float ra = ea[i], rb = eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2];
        if (std::fabs(t[i]) > ra + rb) return false;
    }
    // The same test along the face directions of b.
    for (int j = 0; j < 3; ++j) {
        float ra = ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j], rb = eb[j];
        if (std::fabs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb) return false;
    }
    // The nine cross products of an edge of a with an edge of b catch boxes that pass edge to
    // edge, which no face direction separates.
    for (int i = 0; i < 3; ++i) {
        int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
            float rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
            float dist = std::fabs(t[i2] * R[i1][j] - t[i1] * R[i2][j]);
            if (dist > ra + rb) return false;
        }
    }
    return true;
}

// Entry of a ray into a sphere; a ray starting inside misses.
bool RaySphere(const Ray& ray, Vec3 c, float r, float& t) {
    Vec3 m = ray.origin - c;
    // The direction must have length 1, since the quadratic is solved with a leading factor of 1.
    // From 5 units away, straight at a sphere of radius 1, b is -5, cc is 24, disc is 1 and t is
    // 4.
    float b = Dot(m, ray.direction), cc = Dot(m, m) - r * r;
    if (cc <= 0) return false;
    // Outside the sphere and heading away from its center, so the ray cannot meet it.
    if (b > 0) return false;
    float disc = b * b - cc;
    if (disc < 0) return false;
    t = -b - std::sqrt(disc);
    return true;
}

// A quick rejection before the exact test. It gives no distance, and since tmin starts at 0, a ray
// that begins inside the bounds passes and is left to the exact test.
bool RayAabb(const Ray& ray, const Bounds& b, float maxDistance) {
    float tmin = 0, tmax = maxDistance;
    for (int i = 0; i < 3; ++i) {
        float o = At(ray.origin, i), d = At(ray.direction, i);
        float lo = At(b.min, i), hi = At(b.max, i);
        // A ray parallel to this pair of faces can't be divided by d; it is either between them
        // all the way or never.
        if (std::fabs(d) < 1e-12f) {
            if (o < lo || o > hi) return false;
            continue;
        }
        float t1 = (lo - o) / d, t2 = (hi - o) / d;
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) return false;
    }
    return true;
}

}  // namespace

// ---- WorldShape ---------------------------------------------------------------------------

void WorldShape::Translate(Vec3 d) {
    // Everything held in world coordinates moves together, bounds included, because Overlaps
    // trusts the bounds to reject a pair early. Axes, half sizes and radius don't depend on
    // position.
    center += d;
    p0 += d;
    p1 += d;
    bounds.min += d;
    bounds.max += d;
}

bool WorldShape::Overlaps(const WorldShape& o) const {
    if (!bounds.Intersects(o.bounds)) return false;
    if (kind == Kind::Box && o.kind == Kind::Box) return BoxBox(*this, o);
    if (kind == Kind::Capsule && o.kind == Kind::Capsule) {
        // Two capsules touch when their center segments come within the sum of the radii;
        // comparing squares saves a root.
        float r = radius + o.radius;
        return SegmentSegmentDistSq(p0, p1, o.p0, o.p1) <= r * r;
    }
    const WorldShape& box = kind == Kind::Box ? *this : o;
    const WorldShape& cap = kind == Kind::Box ? o : *this;
    const float r2 = cap.radius * cap.radius;
    // Passing r2 as the limit lets the search stop at the first point that already proves contact.
    return SegmentBoxDistSq(box, cap.p0, cap.p1, r2) <= r2;
}

// The ray direction must have length 1. Distance and normal are written only on a hit, the normal
// points out of the surface, and a ray that starts inside the shape misses it.
bool WorldShape::Raycast(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const {
    if (kind == Kind::Box) {
        Vec3 d = ray.origin - center;
        float tmin = -std::numeric_limits<float>::infinity(),
              tmax = std::numeric_limits<float>::infinity();
        int enterAxis = -1;
        float enterSign = 0;
        for (int i = 0; i < 3; ++i) {
            float o = Dot(d, axis[i]), dir = Dot(ray.direction, axis[i]), h = At(half, i);
            if (std::fabs(dir) < 1e-12f) {
                if (o < -h || o > h) return false;
                continue;
            }
            float t1 = (-h - o) / dir, t2 = (h - o) / dir;
            float sign = -1;  // entering through the face on the negative side
            if (t1 > t2) {
                std::swap(t1, t2);
                sign = 1;
            }
            // The last face plane crossed on the way in is the one actually hit, so its axis gives
            // the normal. For a box with half size 1 at the origin and a ray from x = -5 toward
            // +x, t1 is 4 and t2 is 6, giving distance 4 and normal (-1, 0, 0).
            if (t1 > tmin) {
                tmin = t1;
                enterAxis = i;
                enterSign = sign;
            }
            tmax = std::min(tmax, t2);
            if (tmin > tmax) return false;
        }
        if (enterAxis < 0 || tmin < 0 || tmin > maxDistance) return false;  // inside or beyond
        distance = tmin;
        normal = axis[enterAxis] * enterSign;
        return true;
    }
    // Capsule: inside misses; else the nearest of the side and the two end spheres.
    Vec3 ab = p1 - p0;
    // Using the origin as both ends turns the segment test into a distance from a point.
    if (SegmentSegmentDistSq(ray.origin, ray.origin, p0, p1) <= radius * radius) return false;
    float best = std::numeric_limits<float>::infinity();
    Vec3 bestNormal;
    float m = Dot(ab, ab);
    if (m > 1e-12f) {
        Vec3 ao = ray.origin - p0;
        // Removing the parts along the capsule's axis leaves a ray against a circle in the plane
        // across it. The remaining direction is shorter than 1 unless the ray is square to the
        // axis, so a stays in the quadratic.
        Vec3 dPerp = ray.direction - ab * (Dot(ray.direction, ab) / m);
        Vec3 oPerp = ao - ab * (Dot(ao, ab) / m);
        float a = Dot(dPerp, dPerp), b = Dot(dPerp, oPerp), c = Dot(oPerp, oPerp) - radius * radius;
        float disc = b * b - a * c;
        // When a is near zero the ray runs along the axis and can enter only through an end
        // sphere.
        if (a > 1e-12f && disc >= 0) {
            float t = (-b - std::sqrt(disc)) / a;
            if (t >= 0) {
                Vec3 p = ray.At(t);
                float s = Dot(p - p0, ab) / m;
                // The quadratic describes an endless cylinder; a hit past either end of the
                // segment is dropped and left to the spheres.
                if (s >= 0 && s <= 1) {
                    best = t;
                    bestNormal = (p - (p0 + ab * s)).Normalized();
                }
            }
        }
    }
    for (Vec3 c : {p0, p1}) {
        float t;
        if (RaySphere(ray, c, radius, t) && t < best) {
            best = t;
            bestNormal = (ray.At(t) - c).Normalized();
        }
    }
    // With no hit at all best is still infinite, so this also covers a complete miss.
    if (best > maxDistance) return false;
    distance = best;
    normal = bestNormal;
    return true;
}

GameObject* RaycastHit::gameObject() const {
    return collider ? collider->gameObject() : nullptr;
}

// ---- Colliders ----------------------------------------------------------------------------

Rigidbody* Collider::attachedRigidbody() const {
    // The search begins at the collider's own object and goes up, so the nearest body wins over
    // one further up.
    for (GameObject* o = gameObject(); o; o = o->parent())
        if (auto b = o->GetComponent<Rigidbody>()) return b;
    return nullptr;
}

// Rebuilds the shape only when the transform stamp, center or own fields differ from those of the
// last build. Any new field that affects ComputeShape must be part of OwnFields, or changing it
// would leave the old shape in use.
const WorldShape& Collider::worldShape() const {
    ShapeInputs in{gameObject()->TransformStamp(), center, OwnFields()};
    if (!shapeMade_ || std::memcmp(&in, &shapeInputs_, sizeof in) != 0) {
        shape_ = ComputeShape();
        shapeInputs_ = in;
        shapeMade_ = true;
    }
    return shape_;
}

Vec3 Collider::WorldCenter() const {
    return gameObject()->TransformPoint(center);
}

// Tests this collider alone, with no regard to its layer or isTrigger; those filters belong to the
// world's casts.
bool Collider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) {
    float d;
    Vec3 n;
    if (!worldShape().Raycast(ray, maxDistance, d, n)) return false;
    hit = {ray.At(d), n, d, this};
    return true;
}

void Collider::Serialize(Archive& a) {
    a("isTrigger", isTrigger);
    a("center", center);
}

void Collider::OnEnable() {
    PhysicsWorld::Of(engine()).Add(this);
}

void Collider::OnDisable() {
    // A plain lookup, so disabling a collider never creates a world.
    if (auto w = engine().system<PhysicsWorld>()) w->Remove(this);
}

namespace {
Bounds CapsuleBounds(const WorldShape& s) {
    Vec3 r{s.radius, s.radius, s.radius};
    return {Min(s.p0, s.p1) - r, Max(s.p0, s.p1) + r};
}
}  // namespace

WorldShape BoxCollider::ComputeShape() const {
    WorldShape s;
    s.kind = WorldShape::Kind::Box;
    Quat r = gameObject()->rotation();
    s.center = WorldCenter();
    s.axis[0] = r * Vec3::Right();
    s.axis[1] = r * Vec3::Up();
    s.axis[2] = r * Vec3::Forward();
    // The absolute value keeps half sizes positive under a mirrored scale, which the overlap and
    // ray tests rely on.
    s.half = Abs(Scale(size, gameObject()->lossyScale())) * 0.5f;
    Vec3 e;
    // Each axis adds its share to the box's reach in world directions. Half sizes of 1 turned 45
    // degrees about z reach 0.707 + 0.707 = 1.414 along x and y, and still 1 along z.
    for (int i = 0; i < 3; ++i) e += Abs(s.axis[i]) * At(s.half, i);
    s.bounds = {s.center - e, s.center + e};
    s.p0 = s.p1 = s.center;
    return s;
}

Collider::ShapeFields BoxCollider::OwnFields() const {
    return {size.x, size.y, size.z};
}

void BoxCollider::Serialize(Archive& a) {
    Collider::Serialize(a);
    a("size", size);
}

WorldShape SphereCollider::ComputeShape() const {
    WorldShape s;
    // A sphere is a capsule whose two ends coincide, so it needs no tests of its own.
    s.kind = WorldShape::Kind::Capsule;
    Vec3 sc = Abs(gameObject()->lossyScale());
    s.center = s.p0 = s.p1 = WorldCenter();
    // The largest scale sets the radius, as the shape stays round: radius 0.5 under scale (1, 2,
    // 3) becomes 1.5.
    s.radius = std::fabs(radius) * std::max({sc.x, sc.y, sc.z});
    s.bounds = CapsuleBounds(s);
    return s;
}

Collider::ShapeFields SphereCollider::OwnFields() const {
    return {radius, 0, 0};
}

void SphereCollider::Serialize(Archive& a) {
    Collider::Serialize(a);
    a("radius", radius);
}

WorldShape CapsuleCollider::ComputeShape() const {
    WorldShape s;
    s.kind = WorldShape::Kind::Capsule;
    Vec3 sc = Abs(gameObject()->lossyScale());
    s.center = WorldCenter();
    s.radius = std::fabs(radius) * std::max(sc.x, sc.z);
    // The height includes both caps. At scale 1, height 2 and radius 0.5 leave 0.5 on each side of
    // the center; a height below twice the radius gives 0, which makes a sphere.
    float halfSegment = std::max(0.0f, std::fabs(height) * sc.y * 0.5f - s.radius);
    Vec3 up = gameObject()->rotation() * Vec3::Up();
    s.p0 = s.center - up * halfSegment;
    s.p1 = s.center + up * halfSegment;
    s.bounds = CapsuleBounds(s);
    return s;
}

Collider::ShapeFields CapsuleCollider::OwnFields() const {
    return {radius, height, 0};
}

void CapsuleCollider::Serialize(Archive& a) {
    Collider::Serialize(a);
    a("radius", radius);
    a("height", height);
}

// ---- Rigidbody ----------------------------------------------------------------------------

void Rigidbody::Serialize(Archive& a) {
    a("isKinematic", isKinematic);
    a("useGravity", useGravity);
    a("velocity", velocity);
}

void Rigidbody::OnEnable() {
    PhysicsWorld::Of(engine()).Add(this);
}

void Rigidbody::OnDisable() {
    if (auto w = engine().system<PhysicsWorld>()) w->Remove(this);
}

// ---- World --------------------------------------------------------------------------------

PhysicsWorld& PhysicsWorld::Of(Engine& engine) {
    if (auto w = engine.system<PhysicsWorld>()) return *w;
    return engine.AddSystem(std::make_unique<PhysicsWorld>(engine));
}

// Adding a collider twice keeps one entry. Its shape and body are taken at once, so casts made
// before the next step already find it.
void PhysicsWorld::Add(Collider* c) {
    for (auto& e : entries_)
        if (e.collider == c) return;
    entries_.push_back({c, c->worldShape(), c->attachedRigidbody()});
}

void PhysicsWorld::Remove(Collider* c) {
    std::erase_if(entries_, [c](const Entry& e) { return e.collider == c; });
    // A collider that leaves and comes back enters its triggers again.
    uint64_t id = c->InstanceId();
    // A key holds the smaller id first, so this collider may be on either side. Erasing keeps the
    // order, which the binary search in FindTriggerEnters depends on.
    std::erase_if(touching_, [id](const auto& p) { return p.first == id || p.second == id; });
}

void PhysicsWorld::Add(Rigidbody* b) {
    if (std::find(bodies_.begin(), bodies_.end(), b) == bodies_.end()) bodies_.push_back(b);
}

void PhysicsWorld::Remove(Rigidbody* b) {
    std::erase(bodies_, b);
}

void PhysicsWorld::SyncTransforms() {
    // Cheap for colliders that stayed put, since worldShape then returns its kept result.
    for (auto& e : entries_) e.shape = e.collider->worldShape();
}

namespace {

// One segment's ray against one shape, keeping the nearest hit so far.
void CastInto(const WorldShape& shape, Collider* collider, const Ray& ray, float& best, bool& found,
              RaycastHit& hit) {
    float t;
    Vec3 n;
    // The shape accepts a distance equal to best, so a first hit right at the end of the ray
    // counts, while a later tie does not replace the hit already found.
    if (shape.Raycast(ray, best, t, n) && (!found || t < best)) {
        found = true;
        best = t;
        hit = {ray.At(t), n, t, collider};
    }
}

}  // namespace

// Triggers never stop a cast. The layer range is checked before the shift, because shifting a
// 32-bit value by 32 or more, or by a negative count, is undefined.
bool PhysicsWorld::CastTargetable(const Entry& e, uint32_t layerMask, const GameObject* ignore) {
    const Collider* c = e.collider;
    if (c->isTrigger || c->gameObject() == ignore) return false;
    int layer = c->gameObject()->layer;
    return layer >= 0 && layer <= 31 && (layerMask & (1u << layer));
}

bool PhysicsWorld::CastSegment(Vec3 from, Vec3 to, uint32_t layerMask, RaycastHit& hit,
                               const GameObject* ignore) const {
    Vec3 d = to - from;
    float len = d.Length();
    // Too short to give a direction; dividing by len would blow up.
    if (len < 1e-7f) return false;
    Ray ray{from, d / len};
    Bounds seg{Min(from, to), Max(from, to)};
    bool found = false;
    float best = len;
    for (auto& e : entries_) {
        // The kept box first: most entries are far from a particle's short step.
        if (!seg.Intersects(e.shape.bounds) || !CastTargetable(e, layerMask, ignore)) continue;
        CastInto(e.shape, e.collider, ray, best, found, hit);
    }
    return found;
}

void PhysicsWorld::GatherCastTargets(uint32_t layerMask, const GameObject* ignore,
                                     const Bounds* region, std::vector<CastTarget>& out) const {
    // The targets point at shapes inside entries_, so the list holds only until a collider is
    // added or removed. Gather it again before each run of casts. A null region takes colliders
    // from everywhere.
    out.clear();
    for (auto& e : entries_)
        if ((!region || region->Intersects(e.shape.bounds)) && CastTargetable(e, layerMask, ignore))
            out.push_back({&e.shape, e.collider});
}

bool PhysicsWorld::CastSegmentAmong(const std::vector<CastTarget>& targets, Vec3 from, Vec3 to,
                                    RaycastHit& hit) {
    Bounds seg{Min(from, to), Max(from, to)};
    // Most steps of a stream meet no box at all: the ray is made at the first box met.
    auto t = targets.begin();
    while (t != targets.end() && !seg.Intersects(t->shape->bounds)) ++t;
    if (t == targets.end()) return false;
    Vec3 d = to - from;
    float len = d.Length();
    if (len < 1e-7f) return false;
    Ray ray{from, d / len};
    bool found = false;
    float best = len;
    // Continues from the first box met, as the earlier ones are already ruled out. Targets keep
    // the order of entries_, so ties resolve as they do in CastSegment.
    for (; t != targets.end(); ++t)
        if (seg.Intersects(t->shape->bounds))
            CastInto(*t->shape, t->collider, ray, best, found, hit);
    return found;
}

bool PhysicsWorld::Raycast(const Ray& rayIn, float maxDistance, uint32_t layerMask,
                           RaycastHit& hit) {
    Ray ray{rayIn.origin, rayIn.direction.Normalized()};
    // A normalized direction has squared length 1, so less than 0.5 means there was none to
    // normalize. Writing the distance test as a negation also refuses NaN.
    if (ray.direction.LengthSq() < 0.5f || !(maxDistance > 0)) return false;
    bool found = false;
    float best = maxDistance;
    for (auto& e : entries_) {
        const Collider* c = e.collider;
        if (c->isTrigger) continue;
        int layer = c->gameObject()->layer;
        if (layer < 0 || layer > 31 || !(layerMask & (1u << layer))) continue;
        e.shape = c->worldShape();  // fresh: code may have moved it since the last step
        // best shrinks with each nearer hit, so colliders whose bounds begin behind it drop out
        // here.
        if (!RayAabb(ray, e.shape.bounds, best)) continue;
        float t;
        Vec3 n;
        if (e.shape.Raycast(ray, best, t, n) && (!found || t < best)) {
            found = true;
            best = t;
            hit = {ray.At(t), n, t, e.collider};
        }
    }
    return found;
}

bool PhysicsWorld::Linecast(Vec3 from, Vec3 to, uint32_t layerMask, RaycastHit& hit) {
    SyncTransforms();
    return CastSegment(from, to, layerMask, hit);
}

// The order matters: MoveBodies finds a body's colliders through the links set here, its sweeps
// need current shapes, and triggers are checked last so that a body entering one is reported in
// the same step.
void PhysicsWorld::FixedStep(double dt) {
    // Bodies come and go with the hierarchy; casts need only the shapes.
    for (auto& e : entries_) e.body = e.collider->attachedRigidbody();
    SyncTransforms();
    MoveBodies(dt);
    FindTriggerEnters();
}

// Triggers let everything through, and a body's own colliders don't hold it back. Colliders
// without a body have a null link, which differs from self, so they do block.
bool PhysicsWorld::Blocked(const WorldShape& s, const Rigidbody* self) const {
    for (auto& e : entries_)
        if (!e.collider->isTrigger && e.body != self && s.Overlaps(e.shape)) return true;
    return false;
}

void PhysicsWorld::MoveBodies(double dt) {
    float fdt = float(dt);
    // Bodies move one after another, and each is tested against the new places of those before it.
    for (Rigidbody* b : bodies_) {
        if (b->isKinematic) continue;
        if (b->useGravity) b->velocity += gravity * fdt;
        Vec3 d = b->velocity * fdt;
        if (d.LengthSq() < 1e-14f) continue;
        std::vector<Entry*> own;
        for (auto& e : entries_)
            if (e.body == b) own.push_back(&e);
        // Tries the body's solid colliders at fraction f of the step. A body that has only
        // triggers, or no colliders, is never blocked.
        auto blockedAt = [&](float f) {
            for (Entry* e : own) {
                if (e->collider->isTrigger) continue;
                WorldShape s = e->shape;
                s.Translate(d * f);
                if (Blocked(s, b)) return true;
            }
            return false;
        };
        float f = 1;
        if (blockedAt(1)) {
            // It lands: move as far as it goes freely, then rest.
            float lo = 0, hi = 1;
            // Twelve halvings narrow the stopping point to 1/4096 of the step. If contact begins
            // at 0.3, the middle points 0.5 and 0.375 are blocked and 0.25 is free, so lo climbs
            // toward 0.3. Ending on lo keeps the last fraction found free, or 0 if none was.
            for (int i = 0; i < 12; ++i) {
                float mid = (lo + hi) * 0.5f;
                (blockedAt(mid) ? hi : lo) = mid;
            }
            f = lo;
            // The whole velocity goes, sideways motion included, so a body does not slide along
            // what it meets.
            b->velocity = {};
        }
        GameObject* o = b->gameObject();
        o->SetPosition(o->position() + d * f);
        // The kept shapes follow at once, so later bodies and the trigger check see the new
        // position without another sync.
        for (Entry* e : own) e->shape.Translate(d * f);
    }
}

// Reports a pair only in the step where its overlap begins: touching_ holds the pairs of the step
// before, and just those missing from it are entered. A pair that separates falls out of the list
// and can enter again later.
void PhysicsWorld::FindTriggerEnters() {
    std::vector<std::pair<uint64_t, uint64_t>> now;
    std::vector<std::pair<Ref<Collider>, Ref<Collider>>> entered;
    auto tryPair = [&](const Entry& a, const Entry& b) {
        if (!a.collider->isTrigger && !b.collider->isTrigger) return;
        if (!a.body && !b.body) return;  // two still volumes never meet
        if (a.body == b.body) return;    // parts of one body
        if (!a.shape.Overlaps(b.shape)) return;
        uint64_t ia = a.collider->InstanceId(), ib = b.collider->InstanceId();
        // With the smaller id first a pair has one key, whichever entry came first: ids 9 and 4
        // give (4, 9).
        std::pair<uint64_t, uint64_t> key = std::minmax(ia, ib);
        now.push_back(key);
        if (!std::binary_search(touching_.begin(), touching_.end(), key))
            entered.emplace_back(a.collider, b.collider);
    };
    // Every pair in order, first by its earlier entry; an entry without a body can only meet the
    // later ones with a body (the units), so only those are tried with it.
    std::vector<size_t> withBody;
    for (size_t k = 0; k < entries_.size(); ++k)
        if (entries_[k].body) withBody.push_back(k);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].body) {
            for (size_t j = i + 1; j < entries_.size(); ++j) tryPair(entries_[i], entries_[j]);
            continue;
        }
        // upper_bound finds the first body entry after i; pairs with earlier ones were tried when
        // those were the outer entry. With bodies at 1 and 3 of four entries, 0 tries 1 and 3, 1
        // tries 2 and 3, and 2 tries 3.
        for (auto j = std::upper_bound(withBody.begin(), withBody.end(), i); j != withBody.end();
             ++j)
            tryPair(entries_[i], entries_[*j]);
    }
    // Sorted for the binary search of the next step.
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    // Stored before any handler runs, so a collider disabled by a handler is removed from the new
    // list and enters afresh when it returns.
    touching_ = std::move(now);

    // Handlers may move, disable or destroy anything; every target is re-checked before it runs.
    auto deliver = [](GameObject* target, Collider& other) {
        std::vector<Ref<Component>> cs;
        for (auto& c : target->components()) cs.emplace_back(c.get());
        for (auto& r : cs)
            if (Component* c = r.Get(); c && c->IsActiveAndEnabled()) c->OnTriggerEnter(other);
    };
    auto deliverAll = [&](Collider& self, Collider& other) {
        GameObject* o = self.gameObject();
        deliver(o, other);
        Rigidbody* rb = self.attachedRigidbody();
        // A collider on a child object also notifies the object of its body; the comparison avoids
        // telling the same object twice.
        if (rb && rb->gameObject() != o) deliver(rb->gameObject(), other);
    };
    for (auto& [a, b] : entered) {
        if (!a || !b) continue;
        deliverAll(*a, *b);
        if (!a || !b) continue;
        deliverAll(*b, *a);
    }
}

// ---- Static queries -----------------------------------------------------------------------

bool Physics::Raycast(const Ray& ray, float maxDistance, uint32_t layerMask, RaycastHit& hit) {
    Engine* e = Engine::Current();
    // Without a current engine the answer is false and hit is left as it was.
    return e && PhysicsWorld::Of(*e).Raycast(ray, maxDistance, layerMask, hit);
}

bool Physics::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance) {
    // A mask with every bit set accepts layers 0 to 31.
    return Raycast(ray, maxDistance, 0xFFFFFFFFu, hit);
}

bool Physics::Linecast(Vec3 from, Vec3 to, uint32_t layerMask, RaycastHit& hit) {
    Engine* e = Engine::Current();
    return e && PhysicsWorld::Of(*e).Linecast(from, to, layerMask, hit);
}

}  // namespace hr
