/*
 * Turns touches into water and water into game effects. The input area's Started and Finished
 * events switch the particle effect and the sound loop together, and the subscriptions last from
 * OnEnable to OnDisable. Another component keeps its object facing the target. Reports of the
 * water's collisions then become health for burning buildings, damage for units, sounds and
 * vibration.
 */
#include "firefighting/pump.hpp"

#include "firefighting/building.hpp"
#include "firefighting/player_input.hpp"
#include "platform/platform.hpp"
#include "prefs/sounds.hpp"
#include "shell/settings.hpp"
#include "units/bad_unit_mover.hpp"
#include "units/good_unit_mover.hpp"

namespace hr {

void PumpActivator::Serialize(Archive& a) {
    a("_input", _input);
    a("_waterEffect", _waterEffect);
}

void PumpActivator::OnEnable() {
    PlayerInput* in = _input.Get();
    if (!in) {
        LogError("pump '", gameObject()->Path(), "' has no input area");
        return;
    }
    _subscriptions.push_back(in->Started.Subscribe([this] { Activate(); }));
    _subscriptions.push_back(in->Finished.Subscribe([this] { Deactivate(); }));
}

void PumpActivator::OnDisable() {
    _subscriptions.clear();
    // With the subscriptions gone, a later Finished event cannot reach Deactivate, so the loop has
    // to be stopped here.
    _waterSound.Stop();
}

void PumpActivator::Activate() {
    if (ParticleSystem* p = _waterEffect.Get()) p->Play();
    _waterSound.Start(engine().audio(), sounds::WaterLoop);
}

void PumpActivator::Deactivate() {
    if (ParticleSystem* p = _waterEffect.Get()) p->Stop();
    _waterSound.Stop();
}

void NewPumpRotator::Serialize(Archive& a) {
    a("_target", _target);
}

void NewPumpRotator::Update() {
    if (GameObject* t = _target.Get()) gameObject()->LookAt(t->position(), Vec3::Up());
}

void Water::Serialize(Archive& a) {
    a("_streamEffect", _streamEffect);
}

void Water::Start() {
    _partickleWater = GetComponent<ParticleSystem>();
    _collisionEvents.clear();
}

void Water::OnParticleCollision(GameObject& other) {
    if (Building* b = other.GetComponent<Building>(); b && b->IsFired()) {
        if (ParticleSystem* p = _partickleWater.Get())
            p->GetCollisionEvents(other, _collisionEvents);
        else
            _collisionEvents.clear();
        // One hiss per report, at the first contact point, however many points there are.
        if (!_collisionEvents.empty())
            engine().audio().PlayAt(sounds::WaterHiss, _collisionEvents.front().intersection);
        // Destruction waits for the end of the frame, so the building outlives this report.
        for (size_t i = 0; i < _collisionEvents.size(); ++i) {
            Vec3 point = _collisionEvents[i].intersection;
            if (engine().random().Range(0, 10) == 0) {
                if (GameObject* splash = _streamEffect.Get())
                    engine().Instantiate(splash, nullptr, point, Quat::Identity());
                VibroControl::Vibrate(10);
            }
            // Health is added per contact point: five points give five calls, even if the fire
            // goes out partway, because IsFired is checked only before the loop.
            b->AddHealth();
        }
    }
    if (BadUnitMover* bad = other.GetComponent<BadUnitMover>()) {
        // The note comes before the hit is applied, hence the minus one: at health 3 it says "2
        // left".
        if (bad->isAlive())
            engine().Note("hit", Cat(other.name, " (", bad->health() - 1, " left)"));
        bad->TakeDamage();
        VibroControl::Vibrate(40);
    }
    if (GoodUnitMover* good = other.GetComponent<GoodUnitMover>()) good->TakeDamage();
}

}  // namespace hr
