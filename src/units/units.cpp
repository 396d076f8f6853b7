/*
 * Moves the arsonists and civilians of a level and plays the animations, particle effects and
 * sounds that go with it. Each mover draws a random waypoint, gives its position to the navigation
 * agent and draws again once the unit has arrived. Arrival comes from the trigger of the waypoint
 * held in _currentPoint; civilians also count a path that has ended. Setting a fire, resting or
 * surviving a hit stops the agent and schedules MoveToRandomPoint, which resumes it. An absent
 * agent, animator or effects object only drops its own part of a step.
 */
#include "firefighting/building.hpp"
#include "platform/animation.hpp"
#include "platform/navigation.hpp"
#include "platform/physics.hpp"
#include "platform/platform.hpp"
#include "prefs/sounds.hpp"
#include "units/bad_unit_mover.hpp"
#include "units/good_unit_mover.hpp"
#include "units/unit_animator.hpp"

namespace hr {

namespace {
void Play(const Ref<ParticleSystem>& p) {
    if (ParticleSystem* s = p.Get()) s->Play();
}

// Level data that puts a waypoint off the walkable ground would leave a unit walking nowhere:
// say so when the unit starts, naming the waypoint and the level.
void ReportOffMeshWaypoints(const Component& unit, const std::vector<Ref<GameObject>>& points) {
    // The climb towards the root ends at the first surface found, so the ground nearest above the
    // unit is the one its waypoints are tested against.
    NavMeshSurface* surface = nullptr;
    for (GameObject* o = unit.gameObject(); o && !surface; o = o->parent())
        surface = o->GetComponent<NavMeshSurface>();
    if (!surface) {
        LogError("unit '", unit.gameObject()->Path(),
                 "' is not inside a level with walkable ground");
        return;
    }
    if (!surface->EnsureBuilt()) return;  // the surface has said why
    for (auto& p : points) {
        // Empty slots are passed over here; the movers deal with them when they draw.
        Vec3 on;
        if (p && !surface->SamplePosition(p->position(), 0.5f, on))
            LogError("waypoint '", p->Path(), "' of '", unit.gameObject()->Path(),
                     "' is off the walkable ground of '", surface->gameObject()->name, "'");
    }
}
}  // namespace

// ---- UnitAnimator ---------------------------------------------------------------------------

void UnitAnimator::Awake() {
    _animator = GetComponent<Animator>();
}

// State names are plain text and have to match the states of the unit's animator. Without an
// Animator the call does nothing.
void UnitAnimator::PlayState(const char* state) {
    if (Animator* a = _animator.Get()) a->Play(state);
}

void UnitAnimator::PlayIdle() {
    PlayState("Idle");
}
void UnitAnimator::PlayRun() {
    PlayState("Run");
}
void UnitAnimator::PlayTakeDamage() {
    PlayState("TakeDamage");
}
void UnitAnimator::PlayWalk() {
    PlayState("Walk");
}
void UnitAnimator::PlayFire() {
    PlayState("Fire");
}
void UnitAnimator::PlayRunAway() {
    PlayState("RunAway");
}
void UnitAnimator::PlayFall() {
    PlayState("Fall");
}

void UnitAnimator::PlayWin() {
    // A separate draw for each unit keeps a crowd from moving in step: a two second clip lasts
    // about 1.7 seconds at 1.2 and 2.5 seconds at 0.8. The speed stays on the animator afterwards.
    float speed = engine().random().Range(0.8f, 1.2f);
    if (Animator* a = _animator.Get()) a->speed = speed;
    PlayState("Win");
}

void UnitAnimator::PlayLose() {
    float speed = engine().random().Range(0.8f, 1.2f);
    if (Animator* a = _animator.Get()) a->speed = speed;
    PlayState("Lose");
}

// ---- UnitEffects ----------------------------------------------------------------------------

void UnitEffects::Serialize(Archive& a) {
    a("_agressiveSmile", _agressiveSmile);
    a("_nervousSmile", _nervousSmile);
    a("_shockedSmile", _shockedSmile);
    a("_scaredSmile", _scaredSmile);
    a("_sinisterSmile", _sinisterSmile);
    a("_laughSmile", _laughSmile);
}

void UnitEffects::PlayAgressiveSmile() {
    Play(_agressiveSmile);
}
void UnitEffects::PlayNervousSmile() {
    Play(_nervousSmile);
}
void UnitEffects::PlayShockedSmile() {
    Play(_shockedSmile);
}
void UnitEffects::PlayScaredSmile() {
    Play(_scaredSmile);
}
void UnitEffects::PlaySinisterSmile() {
    Play(_sinisterSmile);
}
void UnitEffects::PlayLaughSmile() {
    Play(_laughSmile);
}

// ---- BadUnitMover ---------------------------------------------------------------------------

void BadUnitMover::Serialize(Archive& a) {
    a("_wayPoints", _wayPoints);
    // The number of hits an arsonist takes is level data and can differ from unit to unit.
    a("_health", _health);
    a("_effects", _effects);
}

void BadUnitMover::OnEnable() {
    _agent = GetComponent<NavMeshAgent>();
    _animator = GetComponent<UnitAnimator>();
}

void BadUnitMover::Start() {
    if (_wayPoints.empty())
        LogError("arsonist '", gameObject()->Path(), "' has no waypoints and will stand still");
    ReportOffMeshWaypoints(*this, _wayPoints);
    Invoke(0.5, [this] { MoveToRandomPoint(); });
}

void BadUnitMover::MoveToRandomPoint() {
    if (_wayPoints.empty()) return;
    auto& rnd = engine().random();
    int n = int(_wayPoints.size());
    // The draw is used directly as an index, so the upper bound n has to be exclusive.
    GameObject* point = _wayPoints[size_t(rnd.Range(0, n))].Get();
    // One second draw makes a repeat rarer without ruling it out: with four different waypoints
    // the current one comes up twice in a row 1 time in 16. A loop until the point differs would
    // never end for a unit with a single waypoint.
    if (point == _currentPoint.Get()) point = _wayPoints[size_t(rnd.Range(0, n))].Get();
    _currentPoint = point;
    if (NavMeshAgent* agent = _agent.Get(); agent && point) {
        // Undoes the Stop of SetFire and TakeDamage; without it the new destination would be set
        // on a halted agent.
        agent->Resume();
        agent->SetDestination(point->position());
    }
    if (UnitAnimator* a = _animator.Get()) a->PlayRun();
}

void BadUnitMover::OnTriggerEnter(Collider& other) {
    GameObject* c = other.gameObject();
    // Waypoints crossed on the way are ignored; only the one being walked to counts as arrival.
    if (c->GetComponent<WayPoint>() && c == _currentPoint.Get()) MoveToRandomPoint();
    // Handled after the waypoint, because one object may carry both components: the unit then
    // picks its next point first, and SetFire halts it before it leaves.
    if (FirePoint* fp = c->GetComponent<FirePoint>()) {
        fp->SetFire();
        SetFire();
    }
}

void BadUnitMover::SetFire() {
    if (NavMeshAgent* agent = _agent.Get()) agent->Stop();
    if (UnitAnimator* a = _animator.Get()) a->PlayFire();
    if (UnitEffects* e = _effects.Get()) Play(e->_laughSmile);
    engine().audio().PlayAt(sounds::ArsonistLaugh, gameObject()->position());
    // The unit stands for one second with the fire animation, then MoveToRandomPoint resumes the
    // agent and switches back to running.
    Invoke(1.0, [this] { MoveToRandomPoint(); });
}

// Takes one point of health per call. With _health at 3, the first two hits leave 2 and 1 and only
// stun the unit for a second; the third reaches 0 and it falls.
void BadUnitMover::TakeDamage() {
    if (!_isAlive) return;
    _health -= 1;
    if (_health > 0) {
        if (UnitAnimator* a = _animator.Get()) a->PlayTakeDamage();
        if (UnitEffects* e = _effects.Get()) Play(e->_agressiveSmile);
        if (NavMeshAgent* agent = _agent.Get()) agent->Stop();
        Invoke(1.0, [this] { MoveToRandomPoint(); });
        return;
    }
    // Cleared before Died is raised, so a further hit from a listener, or later in the same frame,
    // returns at the top and the fall is not announced twice.
    _isAlive = false;
    engine().Note("arsonist fallen", gameObject()->name);
    engine().audio().PlayAt(sounds::ArsonistFall, gameObject()->position());
    // Raised before Destroy so that listeners receive a unit whose object has not yet been given
    // up.
    Died.Raise(this);
    engine().Destroy(gameObject());
}

void BadUnitMover::StartWinMovement() {
    if (UnitEffects* e = _effects.Get()) Play(e->_sinisterSmile);
}

// ---- GoodUnitMover --------------------------------------------------------------------------

void GoodUnitMover::Serialize(Archive& a) {
    a("_wayPoints", _wayPoints);
    a("_effects", _effects);
}

void GoodUnitMover::Awake() {
    _agent = GetComponent<NavMeshAgent>();
    _animator = GetComponent<UnitAnimator>();
}

void GoodUnitMover::Start() {
    // The walking speed is remembered because fleeing doubles the agent's speed and
    // MoveToRandomPoint has to put it back.
    if (NavMeshAgent* agent = _agent.Get()) _startSpeed = agent->speed;
    if (_wayPoints.size() < 2)
        LogWarning("civilian '", gameObject()->Path(),
                   "' needs two waypoints to walk; it stays put");
    ReportOffMeshWaypoints(*this, _wayPoints);
    Invoke(0.5, [this] { MoveToRandomPoint(); });
}

void GoodUnitMover::MoveToRandomPoint() {
    if (UnitAnimator* a = _animator.Get()) a->PlayWalk();
    // With fewer than two distinct points no other waypoint can ever be drawn.
    size_t distinct = 0;
    // Counts the slots that may be drawn: filled and not the current point. The loop below ends
    // only if there is at least one, so this check must stay ahead of it.
    for (auto& w : _wayPoints)
        if (w && w.Get() != _currentPoint.Get()) ++distinct;
    if (distinct == 0) return;
    auto& rnd = engine().random();
    GameObject* point = nullptr;
    // With slots A, B and an empty one, and A as the current point, only B is accepted; each draw
    // hits it 1 time in 3 and the loop repeats until it does.
    do {
        point = _wayPoints[size_t(rnd.Range(0, int(_wayPoints.size())))].Get();
    } while (!point || point == _currentPoint.Get());
    _currentPoint = point;
    if (NavMeshAgent* agent = _agent.Get()) {
        agent->Resume();
        // Ends a flight: the doubled speed set in OnTriggerEnter lasts until the next point is
        // chosen.
        agent->speed = _startSpeed;
        // Holds the agent's answer, so a destination it did not accept is not taken for an arrival
        // in Update.
        _walkingToPoint = agent->SetDestination(point->position());
    }
}

// A civilian that chose a waypoint while standing inside its volume never enters it: getting
// there on foot (or being held next to it by others on the spot) is arriving too.
void GoodUnitMover::Update() {
    NavMeshAgent* agent = _agent.Get();
    // The isStopped test is needed because TakeDamage halts the agent without clearing
    // _walkingToPoint; a stunned civilian has not arrived.
    if (_walkingToPoint && agent && !agent->isStopped() && !agent->hasPath()) ArriveAtPoint();
}

void GoodUnitMover::ArriveAtPoint() {
    // Cleared first, so Update does not report the same arrival again on every frame of a rest.
    // MoveToRandomPoint sets it anew.
    _walkingToPoint = false;
    // Of the draws 0 to 4 only 0 leads to a rest, so a civilian walks on after four arrivals in
    // five.
    if (engine().random().Range(0, 5) != 0)
        MoveToRandomPoint();
    else
        StayOnPoint();
}

void GoodUnitMover::StayOnPoint() {
    if (UnitAnimator* a = _animator.Get()) a->PlayIdle();
    if (NavMeshAgent* agent = _agent.Get()) agent->Stop();
    Invoke(engine().random().Range(1.0f, 3.0f), [this] { MoveToRandomPoint(); });
}

void GoodUnitMover::SetWaypoints(const std::vector<Ref<GameObject>>& waypoints) {
    _wayPoints = waypoints;
    // Read before the move, which writes _startSpeed into the agent; the waypoints may be handed
    // over before Start has run.
    if (NavMeshAgent* agent = _agent.Get()) _startSpeed = agent->speed;
    MoveToRandomPoint();
}

void GoodUnitMover::OnTriggerEnter(Collider& other) {
    GameObject* c = other.gameObject();
    if (c->GetComponent<WayPoint>() && c == _currentPoint.Get()) ArriveAtPoint();
    if (Building* b = c->GetComponent<Building>(); b && b->IsFired()) {
        // The new point has to be chosen first: MoveToRandomPoint resets the speed and plays the
        // walk, and the lines after it replace both with the flight.
        MoveToRandomPoint();
        if (NavMeshAgent* agent = _agent.Get()) agent->speed = 2 * _startSpeed;
        if (UnitAnimator* a = _animator.Get()) a->PlayRunAway();
        if (UnitEffects* e = _effects.Get()) Play(e->_shockedSmile);
        engine().audio().PlayAt(sounds::CivilianShout, gameObject()->position());
    }
}

// Civilians have no health: a hit costs them one second of standing, however often it happens.
void GoodUnitMover::TakeDamage() {
    if (UnitAnimator* a = _animator.Get()) a->PlayTakeDamage();
    if (NavMeshAgent* agent = _agent.Get()) agent->Stop();
    Invoke(1.0, [this] { MoveToRandomPoint(); });
}

void GoodUnitMover::StartWinMovement() {
    if (UnitEffects* e = _effects.Get()) Play(e->_sinisterSmile);
    if (UnitAnimator* a = _animator.Get()) a->PlayWin();
    if (NavMeshAgent* agent = _agent.Get()) agent->Stop();
}

// Only the effect changes here; unlike the win, the agent and the animation carry on.
void GoodUnitMover::StartLoseMovement() {
    if (UnitEffects* e = _effects.Get()) Play(e->_agressiveSmile);
}

}  // namespace hr
