#pragma once
// The 3D scene is rebuilt every frame as plain triangles in world space, a few thousand of them,
// and drawn in three batches (solid, see-through, glowing). Transforming on the CPU keeps the
// shader to one small program and a frame to three draw calls.
#include <vector>

#include "platform/math.hpp"

namespace hr::screen {

// How the fragment shader treats a triangle.
enum class Pattern : int {
    Plain = 0,
    Disc = 2,  // a soft round particle on a camera-facing quad
};

struct Vertex {
    float px, py, pz;
    float nx, ny, nz;
    float r, g, b, a;
    float u, v;
    float emissive;  // 0: lit by the sun, 1: shines by itself
    float pattern;
};

// Unit shapes: positions and normals of triangles, centred on the origin, one unit across.
struct UnitMesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};
const UnitMesh& CubeMesh();
const UnitMesh& SphereMesh();
const UnitMesh& CylinderMesh();  // axis along y, from -0.5 to 0.5
const UnitMesh& ConeMesh();      // base at y = -0.5, tip at 0.5
const UnitMesh& DiscMesh();      // flat, facing +y, radius 0.5
const UnitMesh& RingMesh();      // flat annulus, facing +y, outer radius 0.5, inner 0.36

struct Look {
    Color color;
    float emissive = 0;
    Pattern pattern = Pattern::Plain;
};

class MeshBatch {
public:
    void Clear() { vertices_.clear(); }
    void Add(const UnitMesh& mesh, const Mat4& model, const Look& look);
    // A flat rectangle: corner `origin`, edges `right` and `up`, facing `normal`.
    void AddQuad(Vec3 origin, Vec3 right, Vec3 up, Vec3 normal, const Look& look);
    // A camera-facing quad with UVs for the round particle pattern.
    void AddBillboard(Vec3 centre, Vec3 cameraRight, Vec3 cameraUp, float size, const Look& look);
    // A quad stretched along a screen-space motion (a drop in the stream).
    void AddStreak(Vec3 centre, Vec3 along, Vec3 across, const Look& look);
    const std::vector<Vertex>& vertices() const { return vertices_; }
    size_t triangleCount() const { return vertices_.size() / 3; }

private:
    void Push(Vec3 p, Vec3 n, const Look& look, float u, float v);
    std::vector<Vertex> vertices_;
};

// A transform from position, rotation and per-axis size.
inline Mat4 Place(Vec3 position, Quat rotation, Vec3 size) {
    return Mat4::TRS(position, rotation, size);
}

}  // namespace hr::screen
