#pragma once
// The wheel's fixed pointer: a 2D trigger that a piece's pin passes. While a pin is under it the
// pointer plays ("isPlay") and the header shows that piece's prize, so during a spin the header
// follows the piece passing the pointer.
#include "platform/animation.hpp"
#include "platform/component.hpp"
#include "platform/physics_2d.hpp"

namespace hr::FortuneWheel {

inline constexpr const char* kPinTag = "PinPoint";

class Stopper : public Component, public Trigger2DListener {
    HR_COMPONENT(Stopper)
public:
    Ref<Animator> anim;

    void Start() override;
    void OnTriggerEnter2D(Collider2D& other) override;
    void OnTriggerExit2D(Collider2D& other) override;
};

}  // namespace hr::FortuneWheel
