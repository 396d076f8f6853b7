#pragma once
// The first level's hint that a drag moves the aim and the water follows it: a finger slides
// from side to side and the aim mark trails it, on the real clock (the start window holds game
// time). It shows on the first level outside tournament play and stays through the player's
// first drag, for a moment or until the finger lifts; then it leaves for good ("AimHint" in the
// preferences). A player who never dragged has not seen it work, so it shows again next time.
#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class PlayerInput;
class RectTransform;

class AimHint : public Component {
    HR_COMPONENT(AimHint)
public:
    static inline const char* ShownKey = "AimHint";

    void OnEnable() override;
    void OnDisable() override;
    void Update() override;
    void Serialize(Archive& a) override;

    Ref<PlayerInput> _playerInput;
    Ref<RectTransform> _finger;
    Ref<RectTransform> _mark;
    float _travel = 110;        // pixels either side of the middle
    float _period = 1.8f;       // seconds for a sweep there and back
    float _lag = 0.2f;          // seconds the mark trails the finger
    float _dragSeconds = 1.5f;  // how long the first drag keeps the hint up

private:
    void Leave();

    double _clock = 0;
    double _dragFor = -1;  // seconds of the first drag; -1 before it
    Subscription _started, _finished;
};

}  // namespace hr
