#pragma once
#include <vector>

#include "platform/component.hpp"

namespace hr {

class NavMeshAgent;
class UnitAnimator;
class UnitEffects;

// A civilian: walks between random waypoints, pauses, flees burning buildings at double speed,
// flinches under water, celebrates a win and scowls at a loss. Never harmed.
class GoodUnitMover final : public Component {
    HR_COMPONENT(GoodUnitMover)
public:
    void Awake() override;
    void Start() override;
    void Update() override;
    void MoveToRandomPoint();
    void StayOnPoint();
    void SetWaypoints(const std::vector<Ref<GameObject>>& waypoints);
    void OnTriggerEnter(Collider& other) override;
    void TakeDamage();
    void StartWinMovement();
    void StartLoseMovement();
    void Serialize(Archive& a) override;

    GameObject* currentPoint() const { return _currentPoint.Get(); }
    float startSpeed() const { return _startSpeed; }

    std::vector<Ref<GameObject>> _wayPoints;
    Ref<UnitEffects> _effects;

private:
    void ArriveAtPoint();
    Ref<NavMeshAgent> _agent;
    Ref<GameObject> _currentPoint;
    Ref<UnitAnimator> _animator;
    float _startSpeed = 0;
    bool _walkingToPoint = false;  // sent to _currentPoint and not arrived yet
};

// Marks a waypoint's trigger volume.
class WayPoint : public Component {
    HR_COMPONENT(WayPoint)
};

class GoodUnitsPool : public Component {
    HR_COMPONENT(GoodUnitsPool)
};

}  // namespace hr
