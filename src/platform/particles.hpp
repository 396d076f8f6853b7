#pragma once
// Particle emitters. Play starts emitting; Stop ends emission while particles in flight live
// on. The emitter's scale is its object's scale. Particles live in world space and are simulated
// in game time by the ParticleSimulation system (installed on the engine with the first emitter).
// Collision reports: after each frame's simulation, one OnParticleCollision per hit object, sent
// to the emitter's object (with the hit object) and to the hit object (with the emitter's object).
#include <string>
#include <vector>

#include "platform/component.hpp"
#include "platform/engine.hpp"
#include "platform/physics.hpp"

namespace hr {

struct Particle {
    Vec3 position;
    Vec3 velocity;
    float age = 0;
    float lifetime = 1;
    float size = 0.1f;
};

struct ParticleCollisionEvent {
    Vec3 intersection;
    Vec3 normal;
    Vec3 velocity;
};

class ParticleSystem final : public Component {
    HR_COMPONENT(ParticleSystem)
public:
    // Settings (scene data).
    bool playOnAwake = false;
    bool looping = true;
    float duration = 5;
    float emissionRate = 10;  // particles per second
    int burstCount = 0;       // emitted at once when played
    float startSpeed = 5;
    float startLifetime = 1;
    float startSize = 0.1f;
    float coneAngle = 10;  // degrees around the emitter's forward axis
    float gravityModifier = 0;
    int maxParticles = 1000;
    Color startColor{1, 1, 1, 1};
    std::string texture;  // the sprite each particle shows (empty: a plain dot)
    bool collision = false;
    unsigned collidesWith = 0xFFFFFFFFu;
    float bounce = 0;  // 0: a particle that hits something dies

    void Play();
    void Stop();  // stops emission only
    void Clear();
    bool isPlaying() const { return playing_ || !particles_.empty(); }
    bool isEmitting() const { return playing_; }
    const std::vector<Particle>& particles() const { return particles_; }
    size_t particleCount() const { return particles_.size(); }

    // Collision events of this frame against one object (filled by the particle simulation).
    size_t GetCollisionEvents(const GameObject& other,
                              std::vector<ParticleCollisionEvent>& out) const;

    void Serialize(Archive& a) override;
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;

private:
    friend class ParticleSimulation;
    void Simulate(float dt);
    void Emit(int count, float dt);
    // Moves one particle for dt; false when it died (hit something without bouncing).
    bool Advance(Particle& p, float dt);
    void RecordHit(GameObject* object, const ParticleCollisionEvent& e);

    bool playing_ = false;
    double playTime_ = 0;
    double emitAccumulator_ = 0;
    int pendingBurst_ = 0;
    PhysicsWorld* world_ = nullptr;                  // for this frame's collision casts
    std::vector<PhysicsWorld::CastTarget> targets_;  // what the casts of the moment can hit
    std::vector<Particle> particles_;
    struct HitRecord {
        const GameObject* object;
        Ref<GameObject> ref;
        std::vector<ParticleCollisionEvent> events;
    };
    std::vector<HitRecord> hits_;
};

// Steps every enabled emitter each frame by scaled game time, then sends the collision reports.
class ParticleSimulation : public EngineSystem {
public:
    static ParticleSimulation& Of(Engine& engine);
    explicit ParticleSimulation(Engine& engine) : engine_(engine) {}
    void Update(double dt) override;
    void Add(ParticleSystem* p);
    void Remove(ParticleSystem* p);

private:
    Engine& engine_;
    std::vector<ParticleSystem*> emitters_;
};

}  // namespace hr
