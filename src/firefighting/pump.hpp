#pragma once
#include <vector>

#include "platform/audio.hpp"
#include "platform/component.hpp"
#include "platform/event.hpp"
#include "platform/particles.hpp"

namespace hr {

class PlayerInput;

// Water on while a finger is down.
class PumpActivator : public Component {
    HR_COMPONENT(PumpActivator)
public:
    void OnEnable() override;
    void OnDisable() override;
    void Activate();
    void Deactivate();
    void Serialize(Archive& a) override;
    Ref<PlayerInput> _input;
    Ref<ParticleSystem> _waterEffect;

private:
    std::vector<Subscription> _subscriptions;
    SoundLoop _waterSound;
};

// Turns the pump to face the aim target every frame.
class NewPumpRotator : public Component {
    HR_COMPONENT(NewPumpRotator)
public:
    void Update() override;
    void Serialize(Archive& a) override;
    Ref<GameObject> _target;
};

// Turns the water's particle hits into game effects: health for burning buildings, hits on
// arsonists, a flinch for civilians.
class Water : public Component {
    HR_COMPONENT(Water)
public:
    void Start() override;
    void OnParticleCollision(GameObject& other) override;
    void Serialize(Archive& a) override;
    Ref<GameObject> _streamEffect;

private:
    Ref<ParticleSystem> _partickleWater;
    std::vector<ParticleCollisionEvent> _collisionEvents;
};

}  // namespace hr
