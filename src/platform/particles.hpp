#pragma once
// Particle emitters. Play starts emitting; Stop ends emission while particles in flight live
// on. The emitter's scale is its object's scale.
#include <vector>

#include "platform/component.hpp"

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

class ParticleSystem : public Component {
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
    size_t GetCollisionEvents(const GameObject& other, std::vector<ParticleCollisionEvent>& out) const;

    void Serialize(Archive& a) override;
    void Awake() override;

private:
    friend class ParticleSimulation;
    bool playing_ = false;
    double playTime_ = 0;
    double emitAccumulator_ = 0;
    std::vector<Particle> particles_;
    struct HitRecord {
        const GameObject* object;
        std::vector<ParticleCollisionEvent> events;
    };
    std::vector<HitRecord> hits_;
};

}  // namespace hr
