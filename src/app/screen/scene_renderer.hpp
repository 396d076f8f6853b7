#pragma once
// The 3D pass: the street, buildings with windows, flames, water, splashes, the pump, the aim
// ring and the figures, seen through the main camera. What the player's acts change shows here
// too, read from the state the game has (nothing of it goes back into the simulation): an
// arsonist flashes at each hit, a fire put out bursts into steam, and the picture shakes when a
// house is lost.
#include <string>
#include <unordered_map>

#include "app/screen/mesh.hpp"
#include "app/screen/view.hpp"

namespace hr {
class Engine;
class GameObject;
class Renderer;
class ParticleSystem;
class Camera;
}  // namespace hr

namespace hr::screen {

class SceneRenderer {
public:
    SceneRenderer() = default;
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Compiles the shader and makes the buffers; false with a reason.
    bool Init(std::string& error);
    // Clears the window (bars black, the picture in the camera's sky colour) and draws the scene.
    void Draw(Engine& engine, const View& view);
    size_t lastTriangles() const { return lastTriangles_; }

private:
    struct Frame;
    void Collect(Engine& engine, const Camera& camera);
    void Walk(const GameObject& object, Frame& f);
    void AddRenderer(const Renderer& r, Frame& f);
    void AddStreet(const Renderer& r, const Mat4& box);
    void AddBuilding(const Renderer& r, const Mat4& local, Frame& f);
    void AddFigure(const Renderer& r, Frame& f);
    void AddPump(const Renderer& r, Frame& f);
    void AddFlame(const Renderer& r, Frame& f);
    void AddParticles(const ParticleSystem& p, Frame& f);
    // Follows the buildings and arsonists from picture to picture: new hits, fires gone out,
    // houses lost.
    void Notice(Engine& engine, double now);
    void AddSteam(Frame& f);
    // How far (0 to 1) a figure's flash still shows.
    float FlashOf(const GameObject& figure, double now) const;
    void Upload();
    void DrawBatch(const MeshBatch& batch, size_t& first);

    struct Program {
        unsigned id = 0;
        int viewProj = -1, lightDir = -1;
        bool Build(const char* defines, std::string& error);
        void Use(const Mat4& viewProj, Vec3 light) const;
    };

    struct UnitMemo {
        int health = 0;
        double hitAt = -1;
        bool seen = false;
    };
    struct HouseMemo {
        bool burning = false, lost = false, seen = false;
        double outAt = -1;  // when its fire went out
        Vec3 roof;
        float width = 1;
    };
    std::unordered_map<const GameObject*, UnitMemo> arsonists_;
    std::unordered_map<const GameObject*, HouseMemo> houses_;
    double shakeAt_ = -1;

    MeshBatch solid_, ground_, blend_, glow_;
    Program solidProgram_, particleProgram_;
    unsigned vao_ = 0, vbo_ = 0;
    size_t capacity_ = 0;
    size_t lastTriangles_ = 0;
};

}  // namespace hr::screen
