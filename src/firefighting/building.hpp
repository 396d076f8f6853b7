#pragma once
#include <string>
#include <vector>

#include "platform/audio.hpp"
#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class Collider;
class ParticleSystem;
class Renderer;
class Text;
class HealthTextSpawner;

// Grows and shrinks a building's flames.
class BuildingEffects : public Component {
    HR_COMPONENT(BuildingEffects)
public:
    void PlayFireEffect();
    void StopEffects();
    void Serialize(Archive& a) override;
    std::vector<Ref<ParticleSystem>> _fireEffects;
};

// A building with health and a fire. A fire sets health to 0 and takes 1 every 0.03 s of game
// time; water adds 2 per particle event; the fire goes out at the start health or more.
class Building final : public Component {
    HR_COMPONENT(Building)
public:
    static inline const char* TournamentScore = "TournamentScore";

    void Awake() override;
    void Start() override;
    void OnDisable() override;
    void SetFire();
    void AddHealth();
    void TakeDamage();
    void TrySpawnText(const std::string& value);
    Routine FireDamageTimer();
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;

    bool IsFired() const { return _isFired; }
    int StartHealth() const { return _startHealth; }
    int health() const { return _health; }

    Event<> Destroyed;
    Event<> FireStopped;
    Event<> Damaged;

    Ref<BuildingEffects> _buildingEffects;
    int _health = 500;
    Ref<HealthTextSpawner> _textSpawner;

private:
    bool _isFired = false;
    bool _isFireTournament = false;
    Ref<Collider> _collider;
    int _startHealth = 500;
    RoutineHandle _damageRoutine;
    SoundLoop _crackle;
};

// Fades in the burnt look of a building at its first damage, once in its life.
class BuildingTextureFire : public Component {
    HR_COMPONENT(BuildingTextureFire)
public:
    void OnEnable() override;
    void OnDisable() override;
    void Burn();
    void Serialize(Archive& a) override;
    bool isBurned() const { return _isBurned; }

    std::vector<Ref<Renderer>> _burningRenderers;
    Ref<Building> _building;

private:
    bool _isBurned = false;
    Subscription _subscription;
};

// The trigger volume through which an arsonist sets its building alight.
class FirePoint : public Component {
    HR_COMPONENT(FirePoint)
public:
    void SetFire();
    void Serialize(Archive& a) override;
    Ref<Building> _building;
};

// Floats "+1" and "-1" texts over a building. At most one of each kind is up at a time: a
// "+1" while a "+1" still rises counts into it ("+3"), and the text keeps its own two seconds.
class HealthTextSpawner : public Component {
    HR_COMPONENT(HealthTextSpawner)
public:
    // How far a text rises in the canvas's own units.
    static constexpr float kRise = 4;
    // Returns the text that shows this one: a new copy or the live text it counted into.
    GameObject* Spawn(const std::string& text);
    void MoveText(GameObject* text);
    void Serialize(Archive& a) override;

    float _minX = 1, _minZ = 1;
    Ref<GameObject> _textTemplate;
    Ref<GameObject> _buildingCanvas;
    // Water's "+1" and fire's "-1" read apart at a glance.
    Color _plusColor{0.3f, 0.95f, 0.4f, 1};
    Color _minusColor{1, 0.3f, 0.22f, 1};

private:
    struct LiveText {
        Ref<GameObject> object;
        int count = 0;
    };
    LiveText _plus, _minus;
};

// Typewriter reveal of an interface text, one character at a time.
class TextAnimation : public Component {
    HR_COMPONENT(TextAnimation)
public:
    void Start() override;
    void Update() override;
    void Serialize(Archive& a) override;

    float delayBetweenCharacters = 0.05f;
    Ref<Text> textComponent;
    std::string fullText;
    std::string currentText;
    float timeElapsed = 0;
    int characterIndex = 0;
};

// Removes its object a set time after it is enabled.
class DelayObjectDestroyer : public Component {
    HR_COMPONENT(DelayObjectDestroyer)
public:
    void OnEnable() override;
    void Serialize(Archive& a) override;
    float _timeToDestroy = 0;
};

}  // namespace hr
