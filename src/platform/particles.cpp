#include "platform/particles.hpp"

namespace hr {

void ParticleSystem::Serialize(Archive& a) {
    a("playOnAwake", playOnAwake);
    a("looping", looping);
    a("duration", duration);
    a("emissionRate", emissionRate);
    a("burstCount", burstCount);
    a("startSpeed", startSpeed);
    a("startLifetime", startLifetime);
    a("startSize", startSize);
    a("coneAngle", coneAngle);
    a("gravityModifier", gravityModifier);
    a("maxParticles", maxParticles);
    a("startColor", startColor);
    a("collision", collision);
    int mask = int(collidesWith);
    a("collidesWith", mask);
    collidesWith = unsigned(mask);
    a("bounce", bounce);
}

void ParticleSystem::Awake() {
    if (playOnAwake) Play();
}

void ParticleSystem::Play() {
    if (playing_) return;
    playing_ = true;
    playTime_ = 0;
    emitAccumulator_ = double(burstCount);
}

void ParticleSystem::Stop() { playing_ = false; }

void ParticleSystem::Clear() { particles_.clear(); }

size_t ParticleSystem::GetCollisionEvents(const GameObject& other, std::vector<ParticleCollisionEvent>& out) const {
    out.clear();
    for (auto& h : hits_)
        if (h.object == &other) {
            out = h.events;
            break;
        }
    return out.size();
}

}  // namespace hr
