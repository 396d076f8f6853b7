#pragma once
// What the renderer draws of the 3D world: shapes with materials, and the camera.
#include <string>
#include <vector>

#include "platform/component.hpp"

namespace hr {

struct Material {
    std::string name;
    Color color;
};

// A simple shape drawn at its object's transform: "box", "sphere", "cylinder", "quad",
// "capsule", "figure" (a character), "flame".
class Renderer : public Component {
    HR_COMPONENT(Renderer)
public:
    std::string shape = "box";
    Vec3 size{1, 1, 1};
    Vec3 offset;
    std::vector<Material> materials{Material{}};
    bool windows = false;  // buildings: draw lit windows on the walls

    void Serialize(Archive& a) override;
};

class Camera : public Component {
    HR_COMPONENT(Camera)
public:
    float fieldOfView = 60;  // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    Color backgroundColor{0.45f, 0.62f, 0.8f, 1};

    static Camera* main();
    int pixelWidth() const;
    int pixelHeight() const;
    // Screen pixels from the lower left corner; z is the depth along the camera's forward axis.
    Vec3 WorldToScreenPoint(Vec3 world) const;
    Ray ScreenPointToRay(Vec2 screen) const;
    Mat4 ViewMatrix() const;
    Mat4 ProjectionMatrix() const;

    void Serialize(Archive& a) override;
    void OnEnable() override;
    void OnDisable() override;
};

}  // namespace hr
