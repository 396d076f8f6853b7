/*
 * Saves renderer and camera settings, tracks the enabled cameras, and converts between world, view
 * and screen space. The point and ray conversions use a view space with +z forward, while
 * ViewMatrix flips z to suit ProjectionMatrix, so those two belong together.
 */
#include "platform/render.hpp"

#include <algorithm>
#include <cmath>

#include "platform/engine.hpp"
#include "platform/float_math.hpp"

namespace hr {

void Renderer::Serialize(Archive& a) {
    a("shape", shape);
    a("size", size);
    a("offset", offset);
    a("windows", windows);
    std::vector<Color> colors;
    std::vector<std::string> names;
    for (auto& m : materials) {
        colors.push_back(m.color);
        names.push_back(m.name);
    }
    a("colors", colors);
    a("materialNames", names);
    if (a.IsReading()) {
        // Keeps at least one material even when no colours were read; names beyond the material
        // count are dropped.
        materials.resize(std::max(colors.size(), size_t(1)));
        for (size_t i = 0; i < colors.size(); ++i) materials[i].color = colors[i];
        for (size_t i = 0; i < names.size() && i < materials.size(); ++i)
            materials[i].name = names[i];
    }
}

namespace {
std::vector<Camera*>& Cameras() {
    static std::vector<Camera*> cams;
    return cams;
}
}  // namespace

void Camera::Serialize(Archive& a) {
    a("fieldOfView", fieldOfView);
    a("nearClipPlane", nearClipPlane);
    a("farClipPlane", farClipPlane);
    a("backgroundColor", backgroundColor);
}

void Camera::OnEnable() {
    Cameras().push_back(this);
}
void Camera::OnDisable() {
    // Without this, main() could return a camera that is disabled or already destroyed.
    std::erase(Cameras(), this);
}

Camera* Camera::main() {
    for (Camera* c : Cameras())
        if (c->gameObject()->tag == "MainCamera") return c;
    // With no tagged camera, the one enabled longest ago is used.
    return Cameras().empty() ? nullptr : Cameras().front();
}

int Camera::pixelWidth() const {
    return engine().screenWidth();
}
int Camera::pixelHeight() const {
    return engine().screenHeight();
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const {
    Vec3 v = gameObject()->rotation().Inverse() * (world - gameObject()->position());
    float t = Tan(fieldOfView * kDeg2Rad * 0.5f);
    float w = float(pixelWidth()), h = float(pixelHeight());
    float aspect = w / h;
    // Avoids dividing by zero in the camera's own plane. The returned z is the unchanged depth,
    // negative behind the camera, where x and y come out mirrored.
    float z = std::fabs(v.z) < 1e-6f ? 1e-6f : v.z;
    float nx = v.x / (z * t * aspect), ny = v.y / (z * t);
    return {(nx + 1) * 0.5f * w, (ny + 1) * 0.5f * h, v.z};
}

Ray Camera::ScreenPointToRay(Vec2 s) const {
    float t = Tan(fieldOfView * kDeg2Rad * 0.5f);
    float w = float(pixelWidth()), h = float(pixelHeight());
    float aspect = w / h;
    float nx = s.x / w * 2 - 1, ny = s.y / h * 2 - 1;
    Vec3 dirView{nx * t * aspect, ny * t, 1};
    Quat r = gameObject()->rotation();
    Vec3 dir = (r * dirView).Normalized();
    // Dividing by the cosine to the forward axis starts the ray on the near plane: with a near
    // distance of 0.3 and a cosine of 0.5, it starts 0.6 along the ray.
    Vec3 origin = gameObject()->position() + dir * (nearClipPlane / Dot(dir, r * Vec3::Forward()));
    return {origin, dir};
}

Mat4 Camera::ViewMatrix() const {
    // World to view, with view space flipped to look down -Z as OpenGL expects.
    Quat inv = gameObject()->rotation().Inverse();
    Vec3 p = gameObject()->position();
    Mat4 rot = Mat4::TRS({}, inv, {1, 1, 1});
    Mat4 trans = Mat4::TRS(-p, {}, {1, 1, 1});
    Mat4 flip = Mat4::TRS({}, {}, {1, 1, -1});
    // Applied right to left: move to the camera, undo its rotation, then flip z.
    return flip * rot * trans;
}

Mat4 Camera::ProjectionMatrix() const {
    float aspect = float(pixelWidth()) / float(pixelHeight());
    float f = 1.0f / Tan(fieldOfView * kDeg2Rad * 0.5f);
    float n = nearClipPlane, fa = farClipPlane;
    Mat4 m;
    for (float& x : m.m) x = 0;
    m.at(0, 0) = f / aspect;
    m.at(1, 1) = f;
    // After the divide by w, which is -z, depth runs from -1 at the near plane to 1 at the far
    // one.
    m.at(2, 2) = (fa + n) / (n - fa);
    m.at(2, 3) = 2 * fa * n / (n - fa);
    m.at(3, 2) = -1;
    return m;
}

}  // namespace hr
