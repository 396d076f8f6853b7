#pragma once
#include <vector>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class NavMeshAgent;
class UnitAnimator;
class UnitEffects;

// An arsonist: runs between random waypoints, sets buildings alight at fire points, falls after
// its health in water hits.
class BadUnitMover final : public Component {
    HR_COMPONENT(BadUnitMover)
public:
    void OnEnable() override;
    void Start() override;
    void MoveToRandomPoint();
    void OnTriggerEnter(Collider& other) override;
    void SetFire();
    void TakeDamage();
    void StartWinMovement();
    void Serialize(Archive& a) override;

    bool isAlive() const { return _isAlive; }
    int health() const { return _health; }
    GameObject* currentPoint() const { return _currentPoint.Get(); }

    std::vector<Ref<GameObject>> _wayPoints;
    int _health = 50;
    Ref<UnitEffects> _effects;
    Event<BadUnitMover*> Died;

private:
    Ref<NavMeshAgent> _agent;
    Ref<GameObject> _currentPoint;
    Ref<UnitAnimator> _animator;
    bool _isAlive = true;
};

}  // namespace hr
