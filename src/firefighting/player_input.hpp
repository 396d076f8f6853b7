#pragma once
#include <memory>
#include <vector>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class Camera;

// The full-screen input area: tracks the pointers that are down (the first one drives the aim)
// and reports the tracked pointer's movement every frame.
class PlayerInput : public Component {
    HR_COMPONENT(PlayerInput)
public:
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDisable() override;
    void OnPointerDown(const PointerEventPtr& eventData) override;
    void OnPointerUp(const PointerEventPtr& eventData) override;
    bool WantsPointer() const override { return true; }
    void Calculate();
    void Serialize(Archive& a) override;

    Vec2 MinPosition() const { return _minPosition; }
    Vec2 MaxPosition() const { return _maxPosition; }
    void SetMinPosition(Vec2 v) { _minPosition = v; }
    void SetMaxPosition(Vec2 v) { _maxPosition = v; }
    size_t pointerCount() const { return _eventDatas.size(); }

    Event<float, float> OccurredInput;
    Event<> Started;
    Event<> Finished;

    Ref<Camera> _camera;
    Ref<GameObject> _min;
    Ref<GameObject> _max;

private:
    std::vector<PointerEventPtr> _eventDatas;
    Vec2 _lastPosition;
    Vec2 _minPosition, _maxPosition;
};

// The overlay that holds game time still until the first touch.
class StartWindow : public Component {
    HR_COMPONENT(StartWindow)
public:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void CloseWindow();
    void Serialize(Archive& a) override;
    Ref<PlayerInput> _playerInput;

private:
    Subscription _subscription;
};

// Moves the aim target over the aiming surface by the scaled finger movement, within the
// aiming rectangle of the screen.
class TargetMover : public Component {
    HR_COMPONENT(TargetMover)
public:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void StartMove();
    void Move(float directionX, float directionY);
    void FinishMove();
    void Serialize(Archive& a) override;

    Ref<PlayerInput> _input;
    Ref<Camera> _camera;
    float _scalingX = 1, _scalingY = 1;

private:
    uint32_t _groundLayer = 0;
    Vec3 _offset;
    Vec2 _distance;
    std::vector<Subscription> _subscriptions;
};

}  // namespace hr
