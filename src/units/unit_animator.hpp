/*
 * Two components give a unit its look: one plays body animations through an Animator, the other
 * shows faces through particle systems.
 */
#pragma once
#include "platform/component.hpp"

namespace hr {

class Animator;
class ParticleSystem;

// Plays a unit's body animations by state name.
class UnitAnimator : public Component {
    HR_COMPONENT(UnitAnimator)
public:
    void Awake() override;
    void PlayIdle();
    void PlayRun();
    void PlayTakeDamage();
    void PlayWalk();
    void PlayFire();
    void PlayRunAway();
    void PlayWin();
    void PlayLose();
    void PlayFall();
    // The Ref may be empty, so test the pointer before use.
    Animator* animator() const { return _animator.Get(); }

private:
    void PlayState(const char* state);
    // Private and not covered by a Serialize override here, unlike the public Refs of UnitEffects,
    // so it has to be set from inside this class.
    Ref<Animator> _animator;
};

// The six facial expressions shown over a unit.
class UnitEffects : public Component {
    HR_COMPONENT(UnitEffects)
public:
    void PlayAgressiveSmile();
    void PlayNervousSmile();
    void PlayShockedSmile();
    void PlayScaredSmile();
    void PlaySinisterSmile();
    void PlayLaughSmile();
    void Serialize(Archive& a) override;

    Ref<ParticleSystem> _agressiveSmile;
    Ref<ParticleSystem> _nervousSmile;
    Ref<ParticleSystem> _shockedSmile;
    Ref<ParticleSystem> _scaredSmile;
    Ref<ParticleSystem> _sinisterSmile;
    Ref<ParticleSystem> _laughSmile;
};

}  // namespace hr
