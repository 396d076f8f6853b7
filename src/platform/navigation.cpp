/*
 * Builds a Recast and Detour navigation mesh from the ground and obstacles under a surface's
 * object, and moves agents over it with Detour's crowd. NavigationSystem::Update drives the frame:
 * it builds meshes not yet tried, places agents, hands over changed settings, steps the crowds and
 * then lets agents copy their result back to their objects. Surface and agent are linked both
 * ways: the surface lists its agents, and an agent holds an index into that surface's crowd. The
 * index is meaningless once the crowd is gone, so agents leave before the data is dropped.
 */
#include "platform/navigation.hpp"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/float_math.hpp"
#include "platform/layers.hpp"
#include "platform/log.hpp"
#include "platform/physics.hpp"

namespace hr {

namespace {

// A floor under stoppingDistance, so that an agent with a stopping distance of zero can still
// arrive.
constexpr float kArriveDistance = 0.1f;
constexpr float kProgressStep = 0.25f;  // what counts as getting closer
constexpr float kMaxCrowdStep = 0.05f;  // long frames are stepped in parts
constexpr float kHeldSeconds = 1.5f;    // an approach to the spot takes well under this
// Separation keeps a walker about 5.4 radii from one agent standing on its spot, 6.3 from two.
constexpr float kHeldRadii = 7;

template <class T, void (*F)(T*)>
struct Freer {
    // The free function is a template argument, so the deleter holds no state of its own.
    void operator()(T* p) const {
        if (p) F(p);
    }
};
using NavMeshPtr = std::unique_ptr<dtNavMesh, Freer<dtNavMesh, dtFreeNavMesh>>;
using QueryPtr = std::unique_ptr<dtNavMeshQuery, Freer<dtNavMeshQuery, dtFreeNavMeshQuery>>;
using CrowdPtr = std::unique_ptr<dtCrowd, Freer<dtCrowd, dtFreeCrowd>>;
using HeightfieldPtr = std::unique_ptr<rcHeightfield, Freer<rcHeightfield, rcFreeHeightField>>;
using CompactPtr =
    std::unique_ptr<rcCompactHeightfield, Freer<rcCompactHeightfield, rcFreeCompactHeightfield>>;
using ContoursPtr = std::unique_ptr<rcContourSet, Freer<rcContourSet, rcFreeContourSet>>;
using PolyMeshPtr = std::unique_ptr<rcPolyMesh, Freer<rcPolyMesh, rcFreePolyMesh>>;
using DetailPtr = std::unique_ptr<rcPolyMeshDetail, Freer<rcPolyMeshDetail, rcFreePolyMeshDetail>>;

// Keeps Recast's first error, for the build's log line.
class BuildContext : public rcContext {
public:
    BuildContext() : rcContext(true) {}
    std::string firstError;

protected:
    // Later errors are ignored once one is kept; a negative length counts as an empty message.
    void doLog(const rcLogCategory category, const char* msg, const int len) override {
        if (category == RC_LOG_ERROR && firstError.empty())
            firstError.assign(msg, size_t(std::max(0, len)));
    }
};

Vec3 FromFloats(const float* p) {
    return {p[0], p[1], p[2]};
}

float Distance2D(Vec3 a, Vec3 b) {
    float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

std::string Fmt(Vec3 v) {
    return Cat("(", v.x, ", ", v.y, ", ", v.z, ")");
}

// Walks the hierarchy under `root` as it will be once active: skips objects switched off
// themselves, whatever the activity of their parents right now (a level's root builds its mesh
// while its children are still being activated).
template <class F>
void ForEachLiveObject(GameObject* root, F&& f) {
    // Returning here leaves out the whole subtree, including children that are themselves switched
    // on.
    if (!root->activeSelf()) return;
    f(root);
    for (auto& ch : root->children()) ForEachLiveObject(ch.get(), f);
}

// Convex hull in the XZ plane (monotone chain); Recast marks convex footprints.
std::vector<Vec3> HullXZ(std::vector<Vec3> pts) {
    // Sorting by x and then z is what lets the two passes below build the outline from one end to
    // the other and back. The y values ride along and play no part in the shape.
    std::sort(pts.begin(), pts.end(),
              [](Vec3 a, Vec3 b) { return a.x != b.x ? a.x < b.x : a.z < b.z; });
    auto cross = [](Vec3 o, Vec3 a, Vec3 b) {
        return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x);
    };
    std::vector<Vec3> h(pts.size() * 2);
    size_t k = 0;
    // First chain, left to right. A point is dropped when the next one makes the turn straight or
    // clockwise: for (0, 0), (1, 0), (2, 0) the cross product is 0 and the middle point goes.
    // Duplicates disappear the same way.
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    // Second chain, back from the last point but one. The bound t keeps this pass from removing
    // points of the first chain. The list must not be empty; the callers pass four or eight
    // corners.
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    // The second chain ends on the starting point again, so the repeated last entry is cut off.
    h.resize(k > 1 ? k - 1 : k);
    return h;
}

struct Footprint {
    std::vector<Vec3> hull;
    float ymin, ymax;
};

// Reduces a solid to its outline seen from above and its height range. Reads corners[0], so at
// least one corner is required.
Footprint BoxFootprint(const std::vector<Vec3>& corners) {
    Footprint f{HullXZ(corners), corners[0].y, corners[0].y};
    for (Vec3 c : corners) {
        f.ymin = std::min(f.ymin, c.y);
        f.ymax = std::max(f.ymax, c.y);
    }
    return f;
}

std::vector<Vec3> BoxCorners(const GameObject& o, Vec3 center, Vec3 size) {
    std::vector<Vec3> out;
    Mat4 m = o.LocalToWorld();
    // The bits of i choose the side on each axis: corner 5 is binary 101, so +x, -y, +z. The face
    // table in Build relies on this numbering.
    for (int i = 0; i < 8; ++i) {
        Vec3 c{center.x + size.x * ((i & 1) ? 0.5f : -0.5f),
               center.y + size.y * ((i & 2) ? 0.5f : -0.5f),
               center.z + size.z * ((i & 4) ? 0.5f : -0.5f)};
        out.push_back(m.MultiplyPoint(c));
    }
    return out;
}

}  // namespace

// What a successful build leaves behind. The query and the crowd point into the mesh, so mesh is
// declared first and thereby destroyed last.
struct NavMeshSurface::Data {
    NavMeshPtr mesh;
    QueryPtr query;
    CrowdPtr crowd;
    dtQueryFilter filter;
    int polyCount = 0;
    std::vector<Vec3> ground;  // walkable triangles, three corners each

    // The mesh keeps heights to a cell; the ground itself is exact, so agents stand on it.
    Vec3 OnGround(Vec3 p) const {
        // Looks through the ground triangles for those above or below p and takes the height
        // closest to p.y. On a bridge at height 3 over ground at 0, a point at 2.9 goes to 3.
        float best = 1e30f, y = p.y;
        for (size_t i = 0; i + 2 < ground.size(); i += 3) {
            Vec3 a = ground[i], b = ground[i + 1], c = ground[i + 2];
            float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
            // d is twice the signed area of the triangle seen from above; near zero the triangle
            // is vertical or degenerate and has no single height here.
            if (std::fabs(d) < 1e-9f) continue;
            float u = ((b.z - c.z) * (p.x - c.x) + (c.x - b.x) * (p.z - c.z)) / d;
            float v = ((c.z - a.z) * (p.x - c.x) + (a.x - c.x) * (p.z - c.z)) / d;
            // The small tolerance lets a point exactly on a shared edge match a triangle in spite
            // of rounding.
            if (u < -1e-4f || v < -1e-4f || u + v > 1 + 1e-4f) continue;
            float h = a.y * u + b.y * v + c.y * (1 - u - v);
            if (std::fabs(h - p.y) < best) {
                best = std::fabs(h - p.y);
                y = h;
            }
        }
        // A height a full unit or more away is taken as belonging to another level, and p is
        // returned unchanged.
        return best < 1 ? Vec3{p.x, y, p.z} : p;
    }

    // Finds the polygon nearest to p within a box reaching ext to both sides on each axis, and
    // lifts the point onto the exact ground. The box corners lie farther away than ext, so callers
    // that need a true distance check it themselves.
    bool Nearest(Vec3 p, Vec3 ext, dtPolyRef& ref, Vec3& out) const {
        float c[3] = {p.x, p.y, p.z}, e[3] = {ext.x, ext.y, ext.z}, n[3];
        ref = 0;
        // Detour reports success with a zero reference when the box holds no polygon, so both are
        // tested.
        if (dtStatusFailed(query->findNearestPoly(c, e, &filter, &ref, n)) || !ref) return false;
        out = OnGround(FromFloats(n));
        return true;
    }
};

// ---- Sources and obstacles ------------------------------------------------------------------

void NavMeshSource::Serialize(Archive& a) {
    a("shape", shape);
    a("size", size);
    a("center", center);
}

void NavMeshObstacle::Serialize(Archive& a) {
    a("size", size);
    a("center", center);
}

// ---- Surface --------------------------------------------------------------------------------

NavMeshSurface::NavMeshSurface() = default;
NavMeshSurface::~NavMeshSurface() = default;

void NavMeshSurface::Serialize(Archive& a) {
    a("agentRadius", agentRadius);
    a("agentHeight", agentHeight);
    a("maxClimb", maxClimb);
    a("maxSlope", maxSlope);
    a("cellSize", cellSize);
    a("cellHeight", cellHeight);
    a("maxAgents", maxAgents);
    a("destinationSnap", destinationSnap);
    a("obstacleLayers", obstacleLayers);
}

void NavMeshSurface::OnEnable() {
    // Only registers; the mesh is built by the next Update or by the first query that needs it.
    NavigationSystem::Of(engine()).Add(this);
}

void NavMeshSurface::OnDisable() {
    // Works on a copy because Leave erases the agent from agents_. The mesh itself is kept, so
    // enabling the surface again does not rebuild it.
    for (NavMeshAgent* agent : std::vector<NavMeshAgent*>(agents_)) agent->Leave();
    // Looks the system up without Of, which would create a new one if none exists any more.
    if (auto s = engine().system<NavigationSystem>()) s->Remove(this);
}

void NavMeshSurface::OnDestroy() {
    for (NavMeshAgent* agent : std::vector<NavMeshAgent*>(agents_)) agent->Leave();
    data_.reset();
}

bool NavMeshSurface::isBuilt() const {
    return data_ != nullptr;
}
int NavMeshSurface::polygonCount() const {
    return data_ ? data_->polyCount : 0;
}

bool NavMeshSurface::EnsureBuilt() {
    // A build is tried once. After a failure this returns false without repeating the work or the
    // error message; another try needs a direct call to Build.
    if (!tried_) Build();
    return data_ != nullptr;
}

// Rebuilds from scratch, also when a mesh exists. Agents are taken out while their crowd is still
// alive; they keep their destination and are placed again by a later Update.
bool NavMeshSurface::Build() {
    tried_ = true;
    for (NavMeshAgent* agent : std::vector<NavMeshAgent*>(agents_)) agent->Leave();
    data_.reset();
    std::string level = gameObject()->Path();
    auto fail = [&](const std::string& why) {
        LogError("NavMeshSurface '", level, "': navigation mesh not built: ", why);
        return false;
    };
    // The form !(a > b) also refuses NaN, which a plain a <= b would let through.
    if (!(cellSize > 0.01f) || !(cellHeight > 0.01f) || !(agentHeight > 0) || agentRadius < 0)
        return fail(Cat("bad settings (cellSize ", cellSize, ", cellHeight ", cellHeight,
                        ", agentRadius ", agentRadius, ", agentHeight ", agentHeight, ")"));

    // Walkable ground and obstacles from the level's live hierarchy.
    std::vector<float> verts;
    std::vector<unsigned short> tris;
    std::vector<unsigned char> areas;
    std::vector<Footprint> obstacles;
    uint32_t obstacleMask = 0;
    for (auto& name : obstacleLayers) obstacleMask |= Layers::GetMask(name);
    // A slope is compared through the upward share of its unit normal: with maxSlope 45 the
    // normal's y must exceed about 0.707. The clamp keeps the limit between level and vertical.
    float walkableCos = Cos(std::clamp(maxSlope, 0.0f, 90.0f) * kDeg2Rad);
    int sources = 0;
    // Adds one triangle with its own three vertices, turned so that its normal points along
    // outward. The direction matters because walkability is read from the sign and size of n.y:
    // the underside of a box must come out negative.
    auto addTri = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 outward) {
        Vec3 n = Cross(b - a, c - a);
        if (Dot(n, outward) < 0) {
            std::swap(b, c);
            n = -n;
        }
        float len = n.Length();
        // The normal's length is twice the triangle's area, so this drops degenerate triangles and
        // avoids a division by zero below.
        if (len < 1e-12f) return;
        unsigned short base = (unsigned short)(verts.size() / 3);
        for (Vec3 v : {a, b, c}) verts.insert(verts.end(), {v.x, v.y, v.z});
        tris.insert(tris.end(), {base, (unsigned short)(base + 1), (unsigned short)(base + 2)});
        // Steep faces are added as unwalkable instead of being left out, so they still take up
        // space in the height field.
        areas.push_back(n.y / len > walkableCos ? RC_WALKABLE_AREA : RC_NULL_AREA);
    };
    ForEachLiveObject(gameObject(), [&](GameObject* o) {
        for (auto& comp : o->components()) {
            if (!comp->enabled()) continue;
            if (auto* src = dynamic_cast<NavMeshSource*>(comp.get())) {
                // Checked before adding, which leaves room for one more source: a box adds at most
                // 12 triangles, or 36 vertices, so the count stays below 65536.
                if (verts.size() / 3 > 60000) {  // Recast indexes vertices in 16 bits
                    LogWarning("NavMeshSurface '", level, "': too much ground; NavMeshSource '",
                               o->Path(), "' left out");
                    continue;
                }
                ++sources;
                if (src->shape == "plane") {
                    // A flat quad at the height of the centre; size.y is not used.
                    Mat4 m = o->LocalToWorld();
                    Vec3 c = src->center, s = src->size * 0.5f;
                    Vec3 p[4] = {m.MultiplyPoint(c + Vec3{-s.x, 0, -s.z}),
                                 m.MultiplyPoint(c + Vec3{s.x, 0, -s.z}),
                                 m.MultiplyPoint(c + Vec3{s.x, 0, s.z}),
                                 m.MultiplyPoint(c + Vec3{-s.x, 0, s.z})};
                    // The object's own up decides which side is walkable, so a plane turned upside
                    // down gives no ground.
                    Vec3 up = o->rotation() * Vec3::Up();
                    addTri(p[0], p[1], p[2], up);
                    addTri(p[0], p[2], p[3], up);
                } else {
                    if (src->shape != "box")
                        LogWarning("NavMeshSource '", o->Path(), "': unknown shape '", src->shape,
                                   "', taken as a box");
                    std::vector<Vec3> k = BoxCorners(*o, src->center, src->size);
                    Vec3 mid = o->TransformPoint(src->center);
                    // Faces by corner index bits (x = 1, y = 2, z = 4).
                    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                                    {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
                    for (auto& f : faces) {
                        // The line from the box's middle to the middle of the face points outward
                        // however the box is rotated, which spares the face table from keeping a
                        // winding order.
                        Vec3 fc = (k[size_t(f[0])] + k[size_t(f[1])] + k[size_t(f[2])] +
                                   k[size_t(f[3])]) *
                                  0.25f;
                        addTri(k[size_t(f[0])], k[size_t(f[1])], k[size_t(f[2])], fc - mid);
                        addTri(k[size_t(f[0])], k[size_t(f[2])], k[size_t(f[3])], fc - mid);
                    }
                }
            } else if (auto* ob = dynamic_cast<NavMeshObstacle*>(comp.get())) {
                // An explicit obstacle counts on whatever layer its object is; only plain
                // colliders are filtered by obstacleLayers.
                obstacles.push_back(BoxFootprint(BoxCorners(*o, ob->center, ob->size)));
            } else if (auto* col = dynamic_cast<Collider*>(comp.get())) {
                // Triggers block nobody. The range test comes before the shift because shifting a
                // 32-bit value by a negative amount or by more than 31 is undefined.
                if (col->isTrigger || o->layer < 0 || o->layer > 31 ||
                    !(obstacleMask & (1u << o->layer)))
                    continue;
                WorldShape s = col->worldShape();
                if (s.kind == WorldShape::Kind::Box) {
                    std::vector<Vec3> corners;
                    // The same corner numbering as BoxCorners, built from the collider's world
                    // axes and half sizes.
                    for (int i = 0; i < 8; ++i)
                        corners.push_back(s.center +
                                          s.axis[0] * (s.half.x * ((i & 1) ? 1.f : -1.f)) +
                                          s.axis[1] * (s.half.y * ((i & 2) ? 1.f : -1.f)) +
                                          s.axis[2] * (s.half.z * ((i & 4) ? 1.f : -1.f)));
                    obstacles.push_back(BoxFootprint(corners));
                } else {
                    // Other shapes are blocked by their bounding box. Four corners give the full
                    // outline from above, and the last one carries the top height, so the height
                    // range is complete as well.
                    Bounds b = s.bounds;
                    obstacles.push_back(BoxFootprint({b.min,
                                                      {b.max.x, b.min.y, b.min.z},
                                                      {b.min.x, b.min.y, b.max.z},
                                                      {b.max.x, b.max.y, b.max.z}}));
                }
            }
        }
    });
    if (sources == 0) return fail("no walkable ground (no NavMeshSource under the level)");
    // Told apart from an empty level here, so the log names steepness as the cause before Recast
    // runs.
    if (std::find(areas.begin(), areas.end(), RC_WALKABLE_AREA) == areas.end())
        return fail("the walkable ground has no surface flat enough to walk on");

    // Recast counts these limits in cells, rounded to the strict side: height 1.9 with cellHeight
    // 0.2 is 9.5 and becomes 10, climb 0.5 is 2.5 and becomes 2, and radius 0.5 with cellSize 0.3
    // is 1.67 and becomes 2.
    rcConfig cfg{};
    cfg.cs = cellSize;
    cfg.ch = cellHeight;
    cfg.walkableSlopeAngle = maxSlope;
    cfg.walkableHeight = int(std::ceil(agentHeight / cellHeight));
    cfg.walkableClimb = int(std::floor(maxClimb / cellHeight));
    cfg.walkableRadius = int(std::ceil(agentRadius / cellSize));
    cfg.maxEdgeLen = int(12 / cellSize);
    cfg.maxSimplificationError = 1.3f;
    // Region areas are in cells, so the same numbers cover less ground when cellSize is smaller.
    cfg.minRegionArea = 8 * 8;
    cfg.mergeRegionArea = 20 * 20;
    cfg.maxVertsPerPoly = 6;
    cfg.detailSampleDist = cellSize * 6;
    cfg.detailSampleMaxError = cellHeight;
    int nv = int(verts.size() / 3), nt = int(tris.size() / 3);
    rcCalcBounds(verts.data(), nv, cfg.bmin, cfg.bmax);
    cfg.bmax[1] += agentHeight;
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    // Multiplied as doubles because the product of two ints could overflow. The limit equals a
    // grid of 4000 by 4000 cells and bounds time and memory.
    if (double(cfg.width) * double(cfg.height) > 16e6)
        return fail(Cat("the ground is too large for cell size ", cellSize, " (", cfg.width, " x ",
                        cfg.height, " cells)"));

    BuildContext ctx;
    // Adds Recast's own first error to the message when it reported one.
    auto recastFail = [&](const char* step) {
        return fail(Cat(step, " failed", ctx.firstError.empty() ? "" : ": " + ctx.firstError));
    };
    HeightfieldPtr hf(rcAllocHeightfield());
    if (!hf ||
        !rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return recastFail("creating the height field");
    if (!rcRasterizeTriangles(&ctx, verts.data(), nv, tris.data(), areas.data(), nt, *hf,
                              cfg.walkableClimb))
        return recastFail("rasterizing the ground");
    // The first filter can make low steps walkable again, so it runs before the two that take
    // walkability away at ledges and under low ceilings.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);
    CompactPtr chf(rcAllocCompactHeightfield());
    if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf))
        return recastFail("compacting the height field");
    // The compact field now holds what the remaining steps need, so the larger one is freed early.
    hf.reset();
    // Obstacles first, so that erosion keeps agents their radius away from buildings too.
    for (auto& ob : obstacles) {
        // An outline of fewer than three points covers no area, as with a box squeezed to a line.
        if (ob.hull.size() < 3) continue;
        std::vector<float> pv;
        for (Vec3 p : ob.hull) pv.insert(pv.end(), {p.x, p.y, p.z});
        // The blocked band starts below the obstacle's base, so ground slightly under a raised
        // base is closed too. With base 0.3, maxClimb 0.4 and cellHeight 0.2 it starts at -0.3.
        rcMarkConvexPolyArea(&ctx, pv.data(), int(ob.hull.size()), ob.ymin - maxClimb - cellHeight,
                             ob.ymax, RC_NULL_AREA, *chf);
    }
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf))
        return recastFail("eroding the walkable area");
    // The region step grows its regions from this distance field, so it must be computed first,
    // and after erosion has changed the area.
    if (!rcBuildDistanceField(&ctx, *chf)) return recastFail("building the distance field");
    if (!rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea))
        return recastFail("building regions");
    ContoursPtr cset(rcAllocContourSet());
    if (!cset || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset))
        return recastFail("building contours");
    PolyMeshPtr pmesh(rcAllocPolyMesh());
    if (!pmesh || !rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh))
        return recastFail("building polygons");
    // Not an error to Recast, but a mesh without polygons is of no use to the agents, so it is
    // reported with the likely causes.
    if (pmesh->npolys == 0)
        return fail(Cat("nothing walkable is left (", obstacles.size(), " obstacles, agent radius ",
                        agentRadius, ", ground too small or covered)"));
    DetailPtr dmesh(rcAllocPolyMeshDetail());
    if (!dmesh || !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist,
                                         cfg.detailSampleMaxError, *dmesh))
        return recastFail("building the detail mesh");
    // Detour's default filter accepts a polygon only if it has a flag set. Left at zero, the
    // polygons would be invisible to queries and to the crowd.
    for (int i = 0; i < pmesh->npolys; ++i)
        pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;

    dtNavMeshCreateParams params{};
    params.verts = pmesh->verts;
    params.vertCount = pmesh->nverts;
    params.polys = pmesh->polys;
    params.polyAreas = pmesh->areas;
    params.polyFlags = pmesh->flags;
    params.polyCount = pmesh->npolys;
    params.nvp = pmesh->nvp;
    params.detailMeshes = dmesh->meshes;
    params.detailVerts = dmesh->verts;
    params.detailVertsCount = dmesh->nverts;
    params.detailTris = dmesh->tris;
    params.detailTriCount = dmesh->ntris;
    // World units from here on, unlike the cell counts in cfg.
    params.walkableHeight = agentHeight;
    params.walkableRadius = agentRadius;
    params.walkableClimb = maxClimb;
    rcVcopy(params.bmin, pmesh->bmin);
    rcVcopy(params.bmax, pmesh->bmax);
    params.cs = cfg.cs;
    params.ch = cfg.ch;
    params.buildBvTree = true;
    unsigned char* navData = nullptr;
    int navSize = 0;
    if (!dtCreateNavMeshData(&params, &navData, &navSize))
        return fail("Detour could not pack the mesh");

    auto data = std::make_unique<Data>();
    data->mesh.reset(dtAllocNavMesh());
    // DT_TILE_FREE_DATA makes the mesh the owner of navData. Without a mesh there is no owner, and
    // the block is freed here.
    if (!data->mesh || dtStatusFailed(data->mesh->init(navData, navSize, DT_TILE_FREE_DATA))) {
        if (!data->mesh) dtFree(navData);
        return fail("Detour could not load the mesh");
    }
    data->query.reset(dtAllocNavMeshQuery());
    // The second argument bounds the nodes one path search may use.
    if (!data->query || dtStatusFailed(data->query->init(data->mesh.get(), 2048)))
        return fail("Detour could not create a mesh query");
    data->crowd.reset(dtAllocCrowd());
    // The largest agent radius this crowd accepts: agentRadius 0.4 gives 1. Place and ApplyParams
    // clamp to the same expression, so the three must change together.
    float crowdRadius = std::max(agentRadius * 2, 1.0f);
    if (!data->crowd || !data->crowd->init(std::max(1, maxAgents), crowdRadius, data->mesh.get()))
        return fail("Detour could not create the crowd");
    data->polyCount = pmesh->npolys;
    // Keeps the original walkable triangles for OnGround. Parts covered by obstacles are included,
    // because the triangles give heights only and never decide where an agent may go.
    for (size_t t = 0; t < areas.size(); ++t)
        if (areas[t] == RC_WALKABLE_AREA)
            for (int k = 0; k < 3; ++k)
                data->ground.push_back(FromFloats(&verts[size_t(tris[t * 3 + size_t(k)]) * 3]));
    // Stored last, so an earlier return leaves the surface unbuilt and the unique pointers free
    // the partial work.
    data_ = std::move(data);
    LogInfo("NavMeshSurface '", level, "': navigation mesh built (", data_->polyCount,
            " polygons, ", obstacles.size(), " obstacles)");
    return true;
}

// Finds the mesh point near a position, building the mesh first if it was never tried. out is
// written only on success.
bool NavMeshSurface::SamplePosition(Vec3 point, float maxDistance, Vec3& out) {
    if (!EnsureBuilt() || !(maxDistance > 0)) return false;
    dtPolyRef ref;
    Vec3 p;
    if (!data_->Nearest(point, {maxDistance, maxDistance, maxDistance}, ref, p)) return false;
    // Nearest searches a box, so its corners are cut off here: with maxDistance 1 an offset of
    // (0.8, 0, 0.8) is inside the box but about 1.13 away.
    if (Distance(p, point) > maxDistance) return false;
    out = p;
    return true;
}

bool NavMeshSurface::CalculatePath(Vec3 from, Vec3 to, std::vector<Vec3>& corners) {
    corners.clear();
    if (!EnsureBuilt()) return false;
    // Sideways the ends may be off the mesh by destinationSnap, and vertically by up to 4 units.
    Vec3 ext{destinationSnap, 4, destinationSnap};
    dtPolyRef a, b;
    Vec3 pa, pb;
    if (!data_->Nearest(from, ext, a, pa) || !data_->Nearest(to, ext, b, pb)) return false;
    constexpr int kMax = 256;
    dtPolyRef path[kMax];
    int n = 0;
    float fa[3] = {pa.x, pa.y, pa.z}, fb[3] = {pb.x, pb.y, pb.z};
    if (dtStatusFailed(data_->query->findPath(a, b, fa, fb, &data_->filter, path, &n, kMax)) ||
        n == 0)
        return false;
    // Detour answers an unreachable goal with a path to the polygon closest to it, so a last
    // polygon other than b means the goal was not reached.
    if (path[n - 1] != b) return false;  // only part of the way
    float straight[kMax * 3];
    int ns = 0;
    // The corners include both ends, and at most kMax of them are returned.
    data_->query->findStraightPath(fa, fb, path, n, straight, nullptr, nullptr, &ns, kMax);
    for (int i = 0; i < ns; ++i) corners.push_back(FromFloats(straight + 3 * i));
    return ns > 0;
}

void NavMeshSurface::Step(float dt) {
    if (!data_ || dt <= 0) return;
    // A frame of 0.12 s gives 2.4, rounded up to 3 parts of 0.04 s, so no part exceeds the limit
    // and the whole time is still simulated.
    int parts = std::max(1, int(std::ceil(dt / kMaxCrowdStep)));
    for (int i = 0; i < parts; ++i) data_->crowd->update(dt / float(parts), nullptr);
}

// ---- Agent ----------------------------------------------------------------------------------

void NavMeshAgent::Serialize(Archive& a) {
    a("speed", speed);
    a("acceleration", acceleration);
    a("angularSpeed", angularSpeed);
    a("radius", radius);
    a("height", height);
    a("stoppingDistance", stoppingDistance);
}

std::string NavMeshAgent::Name() const {
    return gameObject()->Path();
}

void NavMeshAgent::OnEnable() {
    // Only registers; the agent enters a crowd at the next Update or at its first SetDestination.
    // The warnings may be given once more after this.
    NavigationSystem::Of(engine()).Add(this);
    warnedNoSurface_ = warnedOffMesh_ = false;
}

void NavMeshAgent::OnDisable() {
    // The destination is kept, so an agent enabled again goes on toward it.
    Leave();
    if (auto s = engine().system<NavigationSystem>()) s->Remove(this);
}

NavMeshSurface* NavMeshAgent::FindSurface() {
    // The nearest enabled surface among the object and its ancestors is taken, whether or not the
    // agent stands on its mesh; Place checks that afterwards.
    for (GameObject* o = gameObject(); o; o = o->parent())
        if (auto s = o->GetComponent<NavMeshSurface>();
            s && s->enabled() && s->gameObject()->activeInHierarchy())
            return s;
    // Not under a level: the surface whose mesh lies under the agent.
    if (auto* sys = engine().system<NavigationSystem>())
        for (NavMeshSurface* s : sys->surfaces()) {
            Vec3 p;
            // The first surface in registration order with mesh within one unit wins. The call
            // also builds a surface that was not tried yet.
            if (s->SamplePosition(gameObject()->position(), 1.0f, p)) return s;
        }
    return nullptr;
}

// Puts the agent into its surface's crowd and snaps the object to the ground. Does nothing when it
// is already in one. Update repeats this each frame for an agent without a place, which is why the
// messages are limited by flags.
bool NavMeshAgent::Place() {
    if (crowdIndex_ >= 0) return true;
    NavMeshSurface* s = FindSurface();
    if (!s) {
        if (!warnedNoSurface_)
            LogWarning("NavMeshAgent '", Name(), "': no NavMeshSurface above it or under it");
        warnedNoSurface_ = true;
        return false;
    }
    if (!s->EnsureBuilt()) return false;  // the surface has logged why
    auto& d = *s->data_;
    Vec3 at = gameObject()->position();
    dtPolyRef ref;
    Vec3 snapped;
    if (!d.Nearest(at, {s->destinationSnap, 4, s->destinationSnap}, ref, snapped)) {
        if (!warnedOffMesh_)
            LogWarning("NavMeshAgent '", Name(), "': not on the navigation mesh of '",
                       s->gameObject()->Path(), "' at ", Fmt(at));
        warnedOffMesh_ = true;
        return false;
    }
    dtCrowdAgentParams p{};
    // A radius above the limit given to the crowd's init is cut to it.
    p.radius = std::clamp(radius, 0.01f, std::max(s->agentRadius * 2, 1.0f));
    p.height = std::max(height, 0.01f);
    p.maxAcceleration = std::max(acceleration, 0.0f);
    p.maxSpeed = std::max(speed, 0.0f);
    // Both ranges grow with the agent: at radius 0.5, neighbours are considered within 6 units and
    // the path is optimized over 15.
    p.collisionQueryRange = p.radius * 12;
    p.pathOptimizationRange = p.radius * 30;
    p.separationWeight = 2;
    // No velocity-sampling avoidance: next to a building's corner it can freeze an agent for good;
    // separation keeps units apart well enough in our streets.
    p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                    DT_CROWD_SEPARATION;
    float pos[3] = {snapped.x, snapped.y, snapped.z};
    int idx = d.crowd->addAgent(pos, &p);
    // A negative index means that no slot is free. The message shares its flag with the off-mesh
    // warning, so only one of the two is logged until placement succeeds.
    if (idx < 0) {
        if (!warnedOffMesh_)
            LogError("NavMeshAgent '", Name(), "': the crowd of '", s->gameObject()->Path(),
                     "' is full (maxAgents ", s->maxAgents, ")");
        warnedOffMesh_ = true;
        return false;
    }
    surface_.Reset(s);
    crowdIndex_ = idx;
    // The surface needs this entry to detach the agent before its crowd is destroyed.
    s->agents_.push_back(this);
    // The unclamped settings are remembered, so that ApplyParams sees a difference only when a
    // field was really changed.
    applied_[0] = speed;
    applied_[1] = acceleration;
    applied_[2] = radius;
    applied_[3] = height;
    gameObject()->SetPosition(snapped);
    // Update compares the object's position with this value to notice a move made by other code.
    lastWritten_ = gameObject()->position();
    warnedOffMesh_ = warnedNoSurface_ = false;
    // Picks up a destination set before the agent left its crowd, as after a rebuild, a warp or a
    // disable.
    if (hasPath_ && !stopped_) RequestMove();
    return true;
}

// Takes the agent out of the crowd and cuts the link on both sides. Can be called when it has no
// place. Destination and stopped state remain, so Place can resume the walk.
void NavMeshAgent::Leave() {
    if (NavMeshSurface* s = surface_.Get()) {
        if (crowdIndex_ >= 0 && s->data_) s->data_->crowd->removeAgent(crowdIndex_);
        std::erase(s->agents_, this);
    }
    surface_.Reset();
    crowdIndex_ = -1;
    velocity_ = {};
}

void NavMeshAgent::RequestMove() {
    NavMeshSurface* s = surface_.Get();
    if (!s || !s->data_ || crowdIndex_ < 0) return;
    auto& d = *s->data_;
    dtPolyRef ref;
    Vec3 p;
    // The polygon is looked up anew each time, because a reference from an earlier mesh would not
    // fit a rebuilt one.
    if (!d.Nearest(destination_, {s->destinationSnap, 4, s->destinationSnap}, ref, p)) return;
    float fp[3] = {p.x, p.y, p.z};
    d.crowd->requestMoveTarget(crowdIndex_, ref, fp);
}

bool NavMeshAgent::SetDestination(Vec3 target) {
    // Places the agent on demand, so one just created can be sent off before its first Update.
    if (crowdIndex_ < 0 && !Place()) {
        LogWarning("NavMeshAgent '", Name(), "': cannot go to ", Fmt(target),
                   ": it is not on a navigation mesh");
        return false;
    }
    NavMeshSurface* s = surface_.Get();
    dtPolyRef ref;
    Vec3 p;
    // The search box reaches past the snap distance at its corners: with destinationSnap 2 an
    // offset of 1.5 on both x and z is found but is 2.12 away, and is refused. A refusal leaves
    // the previous destination in force.
    if (!s->data_->Nearest(target, {s->destinationSnap, 4, s->destinationSnap}, ref, p) ||
        Distance2D(p, target) > s->destinationSnap) {
        LogWarning("NavMeshAgent '", Name(), "': destination ", Fmt(target),
                   " is off the navigation mesh of '", s->gameObject()->Path(), "'");
        return false;
    }
    destination_ = p;
    hasPath_ = true;
    // A straight-line estimate until the next AfterStep measures along the path.
    remaining_ = Distance(gameObject()->position(), p);
    // A new destination starts the count again (units hit by water are sent off again and again
    // without being stuck); the warning stays said until the agent gets somewhere.
    bestRemaining_ = -1;  // the first measurement on the new path is the baseline
    noProgressTime_ = 0;
    heldTime_ = 0;
    heldBest_ = remaining_;
    // While stopped the destination is only remembered; SetStopped(false) sends the request.
    if (!stopped_) RequestMove();
    return true;
}

void NavMeshAgent::SetStopped(bool stopped) {
    if (stopped_ == stopped) return;
    stopped_ = stopped;
    NavMeshSurface* s = surface_.Get();
    // For an agent without a place only the flag changes; Place reads it and then makes no move
    // request.
    if (!s || !s->data_ || crowdIndex_ < 0) return;
    if (stopped) {
        s->data_->crowd->resetMoveTarget(crowdIndex_);
        if (dtCrowdAgent* ag = s->data_->crowd->getEditableAgent(crowdIndex_)) {
            // Dropping the target alone would let the agent slow down at its acceleration;
            // clearing the velocities halts it at once.
            dtVset(ag->vel, 0, 0, 0);
            dtVset(ag->dvel, 0, 0, 0);
            dtVset(ag->nvel, 0, 0, 0);
        }
        velocity_ = {};
    } else if (hasPath_) {
        RequestMove();
    }
}

void NavMeshAgent::ResetPath() {
    // Forgets the destination for good, unlike SetStopped. The velocities are left alone, so the
    // agent brakes instead of halting at once.
    hasPath_ = false;
    remaining_ = 0;
    NavMeshSurface* s = surface_.Get();
    if (s && s->data_ && crowdIndex_ >= 0) s->data_->crowd->resetMoveTarget(crowdIndex_);
}

bool NavMeshAgent::Warp(Vec3 position) {
    // The crowd holds its own position for the agent and would pull the object back, so the agent
    // leaves and enters again at the new spot. Its destination survives. On false the object still
    // stands at the given position, outside a crowd.
    Leave();
    gameObject()->SetPosition(position);
    return Place();
}

void NavMeshAgent::ApplyParams() {
    // Runs each frame for placed agents, so the common case of unchanged settings ends here. The
    // caller must make sure the agent is in a crowd.
    if (applied_[0] == speed && applied_[1] == acceleration && applied_[2] == radius &&
        applied_[3] == height)
        return;
    NavMeshSurface* s = surface_.Get();
    const dtCrowdAgent* ag = s->data_->crowd->getAgent(crowdIndex_);
    // Starts from the agent's current parameters, so the flags and separation weight set by Place
    // are kept. The limits below must match those in Place.
    dtCrowdAgentParams p = ag->params;
    p.radius = std::clamp(radius, 0.01f, std::max(s->agentRadius * 2, 1.0f));
    p.height = std::max(height, 0.01f);
    p.maxAcceleration = std::max(acceleration, 0.0f);
    p.maxSpeed = std::max(speed, 0.0f);
    p.collisionQueryRange = p.radius * 12;
    p.pathOptimizationRange = p.radius * 30;
    s->data_->crowd->updateAgentParameters(crowdIndex_, &p);
    applied_[0] = speed;
    applied_[1] = acceleration;
    applied_[2] = radius;
    applied_[3] = height;
}

// Measured flat: the mesh keeps heights only to a cell, and the streets are level.
float NavMeshAgent::MeasureRemaining() {
    NavMeshSurface* s = surface_.Get();
    const dtCrowdAgent* ag = s->data_->crowd->getAgent(crowdIndex_);
    const dtPathCorridor& c = ag->corridor;
    const float* end = c.getTarget();
    // Corners beyond this many are not walked one by one; the stretch after the last one is added
    // as a straight line.
    constexpr int kMax = 32;
    float straight[kMax * 3];
    int n = 0;
    float length = 0;
    Vec3 last = FromFloats(ag->npos);
    if (c.getPathCount() > 0 &&
        dtStatusSucceed(s->data_->query->findStraightPath(
            ag->npos, end, c.getPath(), c.getPathCount(), straight, nullptr, nullptr, &n, kMax))) {
        for (int i = 0; i < n; ++i) {
            Vec3 p = FromFloats(straight + 3 * i);
            length += Distance2D(last, p);
            last = p;
        }
    }
    // The rest of a long path, and the gap left by a path that ends short of the destination.
    length += Distance2D(last, FromFloats(end));
    // If the path ends 3 units short of the destination, an agent standing at its end measures 3
    // and not 0. Without this it would count as arrived.
    length += Distance2D(FromFloats(end), destination_);
    return length;
}

// Copies the crowd's result to the object, turns it toward its motion, then judges arrival and
// lastly lack of progress. Must follow the crowd's step in the same frame.
void NavMeshAgent::AfterStep(float dt) {
    NavMeshSurface* s = surface_.Get();
    if (!s || !s->data_ || crowdIndex_ < 0) return;
    const dtCrowdAgent* ag = s->data_->crowd->getAgent(crowdIndex_);
    if (!ag || !ag->active) return;
    velocity_ = FromFloats(ag->vel);
    GameObject* o = gameObject();
    o->SetPosition(s->data_->OnGround(FromFloats(ag->npos)));
    // Stored after the write, so the agent's own movement is not taken for a teleport in the next
    // Update.
    lastWritten_ = o->position();

    // Face the motion, turning at most angularSpeed.
    Vec3 flat{velocity_.x, 0, velocity_.z};
    // Below 0.05 units a second the direction is mostly noise, and following it would make a
    // standing agent twitch.
    if (flat.LengthSq() > 0.05f * 0.05f) {
        Vec3 f = o->forward();
        float current = Atan2(f.x, f.z) * kRad2Deg;
        float wanted = Atan2(flat.x, flat.z) * kRad2Deg;
        // Wraps the difference to the short way round: from 170 to -170 is -340, which becomes 20.
        float delta = std::remainder(wanted - current, 360.0f);
        // At angularSpeed 120 and a frame of 0.05 s the turn is at most 6 degrees. A negative
        // speed counts as zero, which keeps the clamp's bounds in order.
        float maxTurn = std::max(0.0f, angularSpeed) * dt;
        float turn = std::clamp(delta, -maxTurn, maxTurn);
        // Replaces the whole rotation, so pitch or roll set elsewhere is lost while the agent
        // moves.
        o->SetRotation(Quat::AngleAxis(current + turn, Vec3::Up()));
    }

    if (!hasPath_ || stopped_) return;
    remaining_ = MeasureRemaining();
    // Others standing on the spot: held in the ring around them, no longer getting closer,
    // counts as there.
    if (remaining_ > kHeldRadii * radius) {
        // At radius 0.5 the ring is 3.5 units wide. Outside it the held time stays at zero, so a
        // jam on the way never counts as arrival.
        heldTime_ = 0;
        heldBest_ = remaining_;
    } else if (remaining_ < heldBest_ - 0.2f) {
        // Coming at least a little closer than the best so far starts the held time again, so a
        // slow approach is not cut short.
        heldTime_ = 0;
        heldBest_ = remaining_;
    } else {
        heldTime_ += dt;
    }
    // Arrival by distance or by being held. The target is cleared so that the crowd stops pushing
    // the agent toward it, and both clocks start fresh for the next walk.
    if (remaining_ <= std::max(stoppingDistance, kArriveDistance) || heldTime_ >= kHeldSeconds) {
        heldTime_ = 0;
        hasPath_ = false;
        s->data_->crowd->resetMoveTarget(crowdIndex_);
        noProgressTime_ = 0;
        warnedStuck_ = false;
        return;
    }
    if (bestRemaining_ < 0) {
        // The baseline is measured along the path, because the straight-line estimate from
        // SetDestination could be shorter and hide real progress.
        bestRemaining_ = remaining_;
    } else if (remaining_ < bestRemaining_ - kProgressStep) {
        // From a best of 10, reaching 9.8 changes nothing and 9.7 counts as progress. Small gains
        // add up, since the best moves only when the step is reached.
        bestRemaining_ = remaining_;
        noProgressTime_ = 0;
        warnedStuck_ = false;
        return;
    }
    noProgressTime_ += dt;
    if (noProgressTime_ >= NavigationSystem::kStuckSeconds && !warnedStuck_) {
        // Said once per standstill; progress or arrival allows it again. The agent keeps its
        // destination and goes on trying.
        warnedStuck_ = true;
        LogWarning("NavMeshAgent '", Name(), "': no progress toward ", Fmt(destination_), " for ",
                   NavigationSystem::kStuckSeconds, " s; ", remaining_, " left",
                   ag->partial ? " (no path reaches it)" : "");
    }
}

// ---- System ---------------------------------------------------------------------------------

NavigationSystem& NavigationSystem::Of(Engine& engine) {
    // Returns the engine's navigation system, adding one at the first use.
    if (auto s = engine.system<NavigationSystem>()) return *s;
    return engine.AddSystem(std::make_unique<NavigationSystem>(engine));
}

void NavigationSystem::Add(NavMeshSurface* s) {
    // Adding the same surface twice leaves one entry, so its crowd is not stepped twice a frame.
    if (std::find(surfaces_.begin(), surfaces_.end(), s) == surfaces_.end()) surfaces_.push_back(s);
}
void NavigationSystem::Remove(NavMeshSurface* s) {
    std::erase(surfaces_, s);
}
void NavigationSystem::Add(NavMeshAgent* a) {
    if (std::find(agents_.begin(), agents_.end(), a) == agents_.end()) agents_.push_back(a);
}
void NavigationSystem::Remove(NavMeshAgent* a) {
    std::erase(agents_, a);
}

// One frame of navigation. The order matters: places and settings come before the step, and
// results are read after it.
void NavigationSystem::Update(double dt) {
    // Runs before the time check, so meshes are also built while dt is zero.
    for (NavMeshSurface* s : std::vector<NavMeshSurface*>(surfaces_)) s->EnsureBuilt();
    if (dt <= 0) return;
    float fdt = float(dt);
    // Handles instead of pointers, tested before each use, so an agent destroyed during the update
    // is skipped.
    std::vector<Ref<NavMeshAgent>> agents(agents_.begin(), agents_.end());
    for (auto& a : agents) {
        if (!a) continue;
        if (a->crowdIndex_ < 0) {
            // An agent placed here takes part in this frame's step already.
            a->Place();
            continue;
        }
        // Moved by code since the last frame (a clone placed, a teleport): start from there.
        if (Distance(a->gameObject()->position(), a->lastWritten_) > 0.01f) {
            // Entering the crowd again at the new position keeps the step from dragging the object
            // back to the old one.
            a->Warp(a->gameObject()->position());
            continue;
        }
        a->ApplyParams();
    }
    // The surfaces finish stepping before an agent reads its result, so the positions written
    // below belong to the same moment.
    for (NavMeshSurface* s : surfaces_) s->Step(fdt);
    // The index is tested again because a Place or Warp above may have failed.
    for (auto& a : agents)
        if (a && a->crowdIndex_ >= 0) a->AfterStep(fdt);
}

}  // namespace hr
