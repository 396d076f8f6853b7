/*
 * Value types for vectors, rotations, colours, matrices and rays. Angles are degrees at the
 * interface and radians inside. Rotations are unit quaternions, and both quaternion and matrix
 * products apply their right-hand factor first; Euler, TRS and EulerAngles depend on that order.
 * Nothing renormalizes a quaternion after a product, so long chains of products collect rounding
 * error.
 */
#pragma once
// Small vector math for the engine: left-handed, Y up, Z forward (the camera looks along +Z).
#include <algorithm>
#include <cmath>

#include "platform/float_math.hpp"

namespace hr {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDeg2Rad = kPi / 180.0f;
constexpr float kRad2Deg = 180.0f / kPi;

struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    // Exact comparison of the floats, without a tolerance.
    constexpr bool operator==(const Vec2&) const = default;
    float Length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(Vec3 o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3& operator-=(Vec3 o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr bool operator==(const Vec3&) const = default;
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr float LengthSq() const { return x * x + y * y + z * z; }
    Vec3 Normalized() const {
        float l = Length();
        // A vector too short to have a direction becomes zero instead of being divided by almost
        // nothing; callers must expect a zero result.
        return l > 1e-9f ? *this / l : Vec3{};
    }
    static constexpr Vec3 Zero() { return {0, 0, 0}; }
    static constexpr Vec3 One() { return {1, 1, 1}; }
    static constexpr Vec3 Up() { return {0, 1, 0}; }
    static constexpr Vec3 Forward() { return {0, 0, 1}; }
    static constexpr Vec3 Right() { return {1, 0, 0}; }
};

constexpr float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The argument order fixes the sign: Cross(Up, Forward) is Right, and swapping them gives the
// opposite vector.
constexpr Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr Vec3 Scale(Vec3 a, Vec3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline float Distance(Vec3 a, Vec3 b) {
    return (a - b).Length();
}
constexpr Vec3 Lerp(Vec3 a, Vec3 b, float t) {
    return a + (b - a) * t;
}
// t is not clamped, so values outside 0 to 1 extrapolate: Lerp(2, 6, 1.5) is 8.
constexpr float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quat() = default;
    constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    static constexpr Quat Identity() { return {}; }
    // Takes an axis of any non-zero length. The half angle goes into the quaternion: 90 degrees
    // about Up gives about (0, 0.707, 0, 0.707).
    static Quat AngleAxis(float degrees, Vec3 axis) {
        Vec3 a = axis.Normalized();
        float h = degrees * kDeg2Rad * 0.5f;
        float s = Sin(h);
        return {a.x * s, a.y * s, a.z * s, Cos(h)};
    }
    // Euler angles in degrees, applied Z, then X, then Y (yaw last).
    static Quat Euler(Vec3 deg) {
        return AngleAxis(deg.y, Vec3::Up()) * AngleAxis(deg.x, Vec3::Right()) *
               AngleAxis(deg.z, Vec3::Forward());
    }
    // Rotation whose forward (+Z) axis points along `forward`, keeping `up` as near up as it can.
    static Quat LookRotation(Vec3 forward, Vec3 up = Vec3::Up());
    // The product a * b rotates by b first and then by a.
    constexpr Quat operator*(Quat q) const {
        return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y - x * q.z + y * q.w + z * q.x,
                w * q.z + x * q.y - y * q.x + z * q.w, w * q.w - x * q.x - y * q.y - z * q.z};
    }
    // Rotates without building a matrix, for unit quaternions only. With 90 degrees about Up and v
    // = Forward, t is (1.414, 0, 0), v + t * w is (1, 0, 1) and the last term is (0, 0, -1), which
    // gives Right.
    constexpr Vec3 operator*(Vec3 v) const {
        Vec3 u{x, y, z};
        Vec3 t = Cross(u, v) * 2.0f;
        return v + t * w + Cross(u, t);
    }
    // The conjugate equals the inverse only at unit length.
    constexpr Quat Inverse() const { return {-x, -y, -z, w}; }
    constexpr bool operator==(const Quat&) const = default;
    Vec3 EulerAngles() const;
};

// Builds right, up and forward as an orthogonal frame and converts it to a quaternion. A zero
// forward gives the identity.
inline Quat Quat::LookRotation(Vec3 forward, Vec3 up) {
    Vec3 f = forward.Normalized();
    if (f.LengthSq() < 1e-12f) return {};
    Vec3 r = Cross(up, f);
    // With forward straight up, the cross product with up vanishes; this substitute gives right =
    // +X and up = -Z.
    if (r.LengthSq() < 1e-12f) r = Cross(Vec3{0, 0, -1}, f);  // looking straight up or down
    r = r.Normalized();
    Vec3 u = Cross(f, r);
    // Rotation matrix columns r, u, f to quaternion.
    float m00 = r.x, m01 = u.x, m02 = f.x;
    float m10 = r.y, m11 = u.y, m12 = f.y;
    float m20 = r.z, m21 = u.z, m22 = f.z;
    float trace = m00 + m11 + m22;
    Quat q;
    // Each branch divides by four times the component it takes from the square root, and the
    // choice keeps that component well away from zero. For a half turn about Up the diagonal is
    // (-1, 1, -1) and the trace -1, so the third branch runs with s = 4 and y = 1.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q;
}

// Yaw and pitch are read from the rotated forward axis. Roll is then the angle about that axis
// between the up of a roll-free rotation and the real up.
inline Vec3 Quat::EulerAngles() const {
    Vec3 f = *this * Vec3::Forward();
    Vec3 u = *this * Vec3::Up();
    float yaw = Atan2(f.x, f.z) * kRad2Deg;
    // Negated because a positive turn about +X tips forward downwards: pitch 90 gives f.y = -1.
    // The clamp keeps rounding from pushing the value outside the range of arcsine.
    float pitch = -Asin(std::clamp(f.y, -1.0f, 1.0f)) * kRad2Deg;
    Quat noRoll = Euler({pitch, yaw, 0});
    Vec3 u0 = noRoll * Vec3::Up();
    float roll = Atan2(Dot(Cross(u0, u), f), Dot(u0, u)) * kRad2Deg;
    return {pitch, yaw, roll};
}

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr bool operator==(const Color&) const = default;
};

// Column-major 4x4 matrix, as OpenGL wants it.
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& at(int row, int col) { return m[col * 4 + row]; }
    float at(int row, int col) const { return m[col * 4 + row]; }
    // The columns are the rotated, scaled axes and then the translation, so a point is scaled
    // first, rotated next and moved last.
    static Mat4 TRS(Vec3 t, Quat r, Vec3 s) {
        Mat4 o;
        Vec3 cx = r * Vec3{s.x, 0, 0}, cy = r * Vec3{0, s.y, 0}, cz = r * Vec3{0, 0, s.z};
        o.m[0] = cx.x;
        o.m[1] = cx.y;
        o.m[2] = cx.z;
        o.m[3] = 0;
        o.m[4] = cy.x;
        o.m[5] = cy.y;
        o.m[6] = cy.z;
        o.m[7] = 0;
        o.m[8] = cz.x;
        o.m[9] = cz.y;
        o.m[10] = cz.z;
        o.m[11] = 0;
        o.m[12] = t.x;
        o.m[13] = t.y;
        o.m[14] = t.z;
        o.m[15] = 1;
        return o;
    }
    Mat4 operator*(const Mat4& b) const {
        Mat4 o;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += at(r, k) * b.at(k, c);
                o.at(r, c) = s;
            }
        return o;
    }
    Vec3 MultiplyPoint(Vec3 p) const {
        float x = at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3);
        float y = at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3);
        float z = at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3);
        float w = at(3, 0) * p.x + at(3, 1) * p.y + at(3, 2) * p.z + at(3, 3);
        // Affine matrices leave w at 1 and skip the division; w = 0 has no finite point, so the
        // undivided values are returned.
        return w != 0 && w != 1 ? Vec3{x / w, y / w, z / w} : Vec3{x, y, z};
    }
};

struct Ray {
    Vec3 origin;
    Vec3 direction;  // unit length
    // t is a distance only while direction has unit length, which the struct does not enforce.
    Vec3 At(float t) const { return origin + direction * t; }
};

}  // namespace hr
