/*
 * Builds unit shapes as plain triangle lists and gathers placed copies of them as vertices. The
 * Make functions send every triangle through Tri, which settles the winding, and the shape getters
 * keep one finished mesh each. MeshBatch::Add transforms such a mesh, while AddBillboard and
 * AddStreak work out a rectangle for AddQuad; all of them end in Push. The winding must agree with
 * the normals throughout, or culling back faces would remove the visible side.
 */
#include "app/screen/mesh.hpp"

#include <cmath>
#include <utility>

namespace hr::screen {

namespace {

// Every triangle is stored counter-clockwise seen from the side its normals face, so that the
// back faces of closed shapes can be culled.
void Tri(UnitMesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 na, Vec3 nb, Vec3 nc) {
    // The cross product is the way the triangle faces as given. If it points against the summed
    // normals, swapping two corners, with their normals, turns it over. Callers may therefore pass
    // corners in either order.
    if (Dot(Cross(b - a, c - a), na + nb + nc) < 0) {
        std::swap(b, c);
        std::swap(nb, nc);
    }
    m.positions.insert(m.positions.end(), {a, b, c});
    m.normals.insert(m.normals.end(), {na, nb, nc});
}

// The corners must go round the edge in order, as the split runs from a to c.
void FlatQuad(UnitMesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    Tri(m, a, b, c, n, n, n);
    Tri(m, a, c, d, n, n, n);
}

// `length` along axis 0 (x), 1 (y) or 2 (z). Not by indexing past &v.x: that reaches y and z
// only by undefined behaviour, which clang's optimiser (the browser build's) turned into faces
// with no size.
Vec3 AlongAxis(int axis, float length) {
    return {axis == 0 ? length : 0, axis == 1 ? length : 0, axis == 2 ? length : 0};
}

UnitMesh MakeCube() {
    UnitMesh m;
    const float h = 0.5f;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            // The face's two edges are the next axes in turn: for y they are z and x. On the
            // negative sides their winding runs against n, and Tri corrects it.
            Vec3 n = AlongAxis(axis, float(sign)), u = AlongAxis((axis + 1) % 3, 1),
                 v = AlongAxis((axis + 2) % 3, 1);
            Vec3 c = n * h;
            FlatQuad(m, c - u * h - v * h, c + u * h - v * h, c + u * h + v * h, c - u * h + v * h,
                     n);
        }
    return m;
}

UnitMesh MakeSphere(int slices, int stacks) {
    UnitMesh m;
    auto at = [&](int i, int j) {
        float th = float(j) / float(stacks) * kPi, ph = float(i) / float(slices) * 2 * kPi;
        return Vec3{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
    };
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // On a unit sphere a point is its own normal, so `at` serves for both, halved for the
            // position. In the first row a and b meet at the pole, which leaves the first triangle
            // without area; in the last row this happens to the second.
            Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            Tri(m, a * 0.5f, b * 0.5f, c * 0.5f, a, b, c);
            Tri(m, a * 0.5f, c * 0.5f, d * 0.5f, a, c, d);
        }
    return m;
}

UnitMesh MakeCylinder(int slices, float topRadius) {
    UnitMesh m;
    const float r = 0.5f;
    float slope = (r - topRadius);  // over a height of 1
    for (int i = 0; i < slices; ++i) {
        float a0 = float(i) / float(slices) * 2 * kPi, a1 = float(i + 1) / float(slices) * 2 * kPi;
        Vec3 d0{std::cos(a0), 0, std::sin(a0)}, d1{std::cos(a1), 0, std::sin(a1)};
        // The normal leans up by as much as the side narrows. A cone has slope 0.5, giving (1,
        // 0.5) outwards and up, at right angles to its side (-0.5, 1); a cylinder has slope 0 and
        // level normals.
        Vec3 n0 = Vec3{d0.x, slope, d0.z}.Normalized(), n1 = Vec3{d1.x, slope, d1.z}.Normalized();
        Vec3 b0 = d0 * r + Vec3{0, -0.5f, 0}, b1 = d1 * r + Vec3{0, -0.5f, 0};
        Vec3 t0 = d0 * topRadius + Vec3{0, 0.5f, 0}, t1 = d1 * topRadius + Vec3{0, 0.5f, 0};
        Tri(m, b0, b1, t1, n0, n1, n1);
        Tri(m, b0, t1, t0, n0, n1, n0);
        Vec3 down{0, -1, 0}, up{0, 1, 0};
        Tri(m, {0, -0.5f, 0}, b1, b0, down, down, down);
        // A cone has no top to close.
        if (topRadius > 0) Tri(m, {0, 0.5f, 0}, t0, t1, up, up, up);
    }
    return m;
}

UnitMesh MakeDisc(int slices, float inner) {
    UnitMesh m;
    Vec3 up{0, 1, 0};
    for (int i = 0; i < slices; ++i) {
        float a0 = float(i) / float(slices) * 2 * kPi, a1 = float(i + 1) / float(slices) * 2 * kPi;
        Vec3 d0{std::cos(a0) * 0.5f, 0, std::sin(a0) * 0.5f},
            d1{std::cos(a1) * 0.5f, 0, std::sin(a1) * 0.5f};
        if (inner <= 0) {
            Tri(m, {}, d0, d1, up, up, up);
        } else {
            // `inner` is a radius like the outer 0.5, so 0.36 gives k = 0.72.
            float k = inner / 0.5f;
            FlatQuad(m, d0 * k, d0, d1, d1 * k, up);
        }
    }
    return m;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// other getters work the same way.
const UnitMesh& CubeMesh() {
    static const UnitMesh m = MakeCube();
    return m;
}
const UnitMesh& SphereMesh() {
    static const UnitMesh m = MakeSphere(10, 6);
    return m;
}
const UnitMesh& CylinderMesh() {
    static const UnitMesh m = MakeCylinder(12, 0.5f);
    return m;
}
const UnitMesh& ConeMesh() {
    static const UnitMesh m = MakeCylinder(10, 0);
    return m;
}
const UnitMesh& DiscMesh() {
    static const UnitMesh m = MakeDisc(20, 0);
    return m;
}
const UnitMesh& RingMesh() {
    static const UnitMesh m = MakeDisc(28, 0.36f);
    return m;
}

void MeshBatch::Push(Vec3 p, Vec3 n, const Look& l, float u, float v) {
    vertices_.push_back({p.x, p.y, p.z, n.x, n.y, n.z, l.color.r, l.color.g, l.color.b, l.color.a,
                         u, v, l.emissive, float(int(l.pattern))});
}

void MeshBatch::Add(const UnitMesh& mesh, const Mat4& m, const Look& look) {
    // A mirroring transform turns the triangles over; turn them back.
    Vec3 ax{m.at(0, 0), m.at(1, 0), m.at(2, 0)}, ay{m.at(0, 1), m.at(1, 1), m.at(2, 1)},
        az{m.at(0, 2), m.at(1, 2), m.at(2, 2)};
    // A negative determinant means mirroring: a scale of (-1, 1, 1) gives -1.
    bool mirrored = Dot(Cross(ax, ay), az) < 0;
    // Normals go through the cofactor matrix, which stays right under uneven scaling.
    Vec3 a{m.at(0, 0), m.at(1, 0), m.at(2, 0)}, b{m.at(0, 1), m.at(1, 1), m.at(2, 1)},
        c{m.at(0, 2), m.at(1, 2), m.at(2, 2)};
    // For a scale of (2, 1, 1) these are (1, 0, 0), (0, 2, 0) and (0, 0, 2). Normal (1, 1, 0)
    // becomes (1, 2, 0), still at right angles to the stretched surface direction (2, -1, 0).
    Vec3 ca = Cross(b, c), cb = Cross(c, a), cc = Cross(a, b);
    vertices_.reserve(vertices_.size() + mesh.positions.size());
    for (size_t t = 0; t + 2 < mesh.positions.size(); t += 3)
        for (size_t k = 0; k < 3; ++k) {
            // Mirrored triangles take their corners in the order 0, 2, 1.
            size_t i = t + (mirrored && k ? 3 - k : k);
            Vec3 p = mesh.positions[i], n = mesh.normals[i];
            Vec3 wn = (ca * n.x + cb * n.y + cc * n.z).Normalized();
            // The cofactor matrix carries the determinant's sign, so under mirroring its normals
            // point inwards until negated.
            Push(m.MultiplyPoint(p), mirrored ? wn * -1.0f : wn, look, 0, 0);
        }
}

// The rectangle has corner o and full edges r and u; u, v run from (0, 0) at o to (1, 1) opposite.
// Both branches write the same two triangles, in opposite winding.
void MeshBatch::AddQuad(Vec3 o, Vec3 r, Vec3 u, Vec3 n, const Look& look) {
    if (Dot(Cross(r, u), n) < 0) {
        // Counter-clockwise seen from the side the normal faces, as the shapes are.
        Push(o, n, look, 0, 0);
        Push(o + u + r, n, look, 1, 1);
        Push(o + r, n, look, 1, 0);
        Push(o, n, look, 0, 0);
        Push(o + u, n, look, 0, 1);
        Push(o + r + u, n, look, 1, 1);
        return;
    }
    Push(o, n, look, 0, 0);
    Push(o + r, n, look, 1, 0);
    Push(o + r + u, n, look, 1, 1);
    Push(o, n, look, 0, 0);
    Push(o + r + u, n, look, 1, 1);
    Push(o + u, n, look, 0, 1);
}

void MeshBatch::AddBillboard(Vec3 c, Vec3 right, Vec3 up, float size, const Look& look) {
    Vec3 r = right * (size * 0.5f), u = up * (size * 0.5f);
    AddQuad(c - r - u, r * 2, u * 2, Cross(up, right), look);  // towards the camera
}

// `along` and `across` are full edge lengths, so half of each is taken off to centre the streak on
// c.
void MeshBatch::AddStreak(Vec3 c, Vec3 along, Vec3 across, const Look& look) {
    AddQuad(c - along * 0.5f - across * 0.5f, along, across, Cross(across, along).Normalized(),
            look);
}

}  // namespace hr::screen
